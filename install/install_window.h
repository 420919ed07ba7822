// What the install code needs of the wizard window: the final status text,
// the progress timer, the page, the install folder text, the
// network-error dialog and a notice. The main window implements it; every
// operation may be called from the install worker thread and takes effect on
// the window's own thread before it returns.

#ifndef INSTALL_INSTALL_WINDOW_H_
#define INSTALL_INSTALL_WINDOW_H_

#include <string>

namespace korvel {

class InstallWindow {
 public:
  // The wizard's pages.
  static constexpr int kOptionsPage = 0;
  static constexpr int kProgressPage = 1;
  static constexpr int kFinishedPage = 2;

  virtual ~InstallWindow() = default;

  // Starts the progress timer (id 1000, every 100 ms).
  virtual void startProgressTimer() = 0;
  // Sets the status label's final text (ANSI), then stops the progress
  // timer, in one step on the window's thread: no tick can come between
  // them and put a percentage back over the final text.
  virtual void showFinalStatus(const std::string& text) = 0;
  // Shows a page of the page switcher.
  virtual void selectPage(int page) = 0;
  // The install folder text the user sees (ANSI).
  virtual std::string folderText() = 0;
  // Shows the network-error dialog over the window with its layout's texts
  // and waits for it: 1 when the user confirmed, 0 otherwise (also when the
  // window is gone).
  virtual int showNetworkError() = 0;
  // Shows the skin's one-button dialog over the window with a title and a
  // message (ANSI) and waits until it is closed.
  virtual void showNotice(const std::string& title,
                          const std::string& message) = 0;
};

}  // namespace korvel

#endif  // INSTALL_INSTALL_WINDOW_H_
