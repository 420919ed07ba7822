// The installer's switches from its command line.
//
// One process-wide record, filled once on the UI thread at start-up by
// parseCommandLine and only read afterwards (by the window and by the
// install worker), so it needs no lock.

#ifndef INSTALL_SETUP_OPTIONS_H_
#define INSTALL_SETUP_OPTIONS_H_

#include <cstdint>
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
  // The install folder the command line chose ("-dir <folder>"), ANSI;
  // empty when none. The product's sub-folder is added below it as below a
  // folder the user chose.
  const std::string& installFolder() const { return installFolder_; }
  // The file that also gets every log line ("-log <file>"), ANSI; empty when
  // none.
  const std::string& logFile() const { return logFile_; }
  // The file or pipe that gets the progress feed ("-progress <file>",
  // install/progress_feed.h), ANSI; empty when none.
  const std::string& progressFile() const { return progressFile_; }
  // Print the switches and the exit codes, and end ("-help", "-h", "/?").
  bool help() const { return help_; }
  // The language of the texts the user sees as the command line names it
  // ("-lang zh" or "-lang en"; any letter case), ANSI and as given: empty
  // when none. Start-up chooses the run's language from it (a value that
  // names none is ignored there, common/ui_language.h).
  const std::string& language() const { return language_; }
  // Remove the installed product ("-uninstall"); a start under the
  // uninstaller's file name does so too.
  bool uninstall() const { return uninstall_; }
  // The self-removal of an uninstaller: the path of the uninstaller to
  // delete ("-cleanup <path>", ANSI) and the process to wait for first
  // ("-waitpid <id>", 0 when none). The uninstaller starts its temporary
  // copy with them; nobody else should.
  const std::string& cleanupTarget() const { return cleanupTarget_; }
  uint32_t cleanupWaitProcess() const { return cleanupWaitProcess_; }

  // Fills the record from the process's command line.
  void parseCommandLine();

  // Fills the record from already split arguments (the first is the
  // program). Each later argument that equals a switch, ignoring letter
  // case ("/?" as it is), sets its flags; "-dir", "-log", "-progress",
  // "-lang", "-cleanup" and "-waitpid" take the argument after them as their
  // value (a later one wins; one with no argument after it is ignored;
  // "-waitpid" takes decimal digits only); anything else is ignored.
  void parseCommandLine(const std::vector<std::wstring>& args);

 private:
  bool autoStart_ = true;
  bool silent_ = false;
  bool noShortcut_ = false;
  std::string installFolder_;
  std::string logFile_;
  std::string progressFile_;
  bool help_ = false;
  std::string language_;
  bool uninstall_ = false;
  std::string cleanupTarget_;
  uint32_t cleanupWaitProcess_ = 0;
};

}  // namespace korvel

#endif  // INSTALL_SETUP_OPTIONS_H_
