// The installer's switches from its command line.
//
// One process-wide record, filled once on the UI thread at start-up by
// parseCommandLine and only read afterwards (by the window and by the
// install worker), so it needs no lock.

#ifndef INSTALL_SETUP_OPTIONS_H_
#define INSTALL_SETUP_OPTIONS_H_

#include <string>
#include <vector>

namespace korvel {

class SetupOptions {
 public:
  // The process-wide record, created on first use.
  static SetupOptions& instance();

  // Start the installed product at the end of a successful install. Starts
  // true and no switch clears it.
  bool autoStart() const { return autoStart_; }
  // Install without the user: hidden window, no agreement, no questions.
  bool silent() const { return silent_; }
  // Skip the desktop shortcut.
  bool noShortcut() const { return noShortcut_; }

  // Fills the record from the process's command line.
  void parseCommandLine();

  // Fills the record from already split arguments (the first is the
  // program). Each later argument that equals a switch, ignoring letter
  // case, sets its flags; anything else is ignored.
  void parseCommandLine(const std::vector<std::wstring>& args);

 private:
  bool autoStart_ = true;
  bool silent_ = false;
  bool noShortcut_ = false;
};

}  // namespace korvel

#endif  // INSTALL_SETUP_OPTIONS_H_
