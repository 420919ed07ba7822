// One installer run's objects, built once by the start-up and kept until the
// process ends: the install state, the download manager, the main window and
// the install controller. The session is also the window's services (the
// setup dictionary, analytics, the running product, the shell, the
// controller and the download counters).
//
// Data flows one way: the window and the controller work on the session's
// state; the window asks the controller through the session; the download
// manager reports to the controller through the callback the controller
// binds to itself; the controller changes the window only through
// InstallWindow.

#ifndef APP_INSTALL_SESSION_H_
#define APP_INSTALL_SESSION_H_

#include <functional>
#include <optional>
#include <string>

#include "download/download_manager.h"
#include "install/install_controller.h"
#include "install/install_state.h"
#include "install/progress_feed.h"
#include "ui/main_wnd_services.h"

namespace korvel {

class CMainWnd;
class SetupOptions;

class InstallSession : public MainWndServices {
 public:
  // Builds the run in the order its parts need: the debug console, the
  // test-environment flag, the HTTP library, the download manager, the
  // installer's identity (logged), the main window object (not yet shown)
  // and the controller. `options` must outlive the session; `exit` ends the
  // process with an exit code (tests end their message loop instead).
  //
  // The program never destroys its session: the install worker may still be
  // inside the download manager when the process exits.
  InstallSession(const SetupOptions& options, std::function<void(int)> exit);
  ~InstallSession() override;
  InstallSession(const InstallSession&) = delete;
  InstallSession& operator=(const InstallSession&) = delete;

  InstallState& state() { return state_; }
  CDownloadManager& downloads() { return downloads_; }
  // The main window; it deletes itself when its window is destroyed.
  CMainWnd& window() { return *window_; }

  // What the progress feed tells of the run now (install/progress_feed.h).
  // Any thread.
  ProgressReading progress();

  // Creates the window with `title`: 900 x 600 centred and shown, or, in a
  // silent run, off every screen and hidden. Its initialisation starts the
  // install worker. False when the window could not be created.
  bool openWindow(const std::string& title);

  // MainWndServices.
  void fetchSetupDictionary(InstallState& state) override;
  void initTelemetry(bool testEnvironment,
                     const std::string& productId) override;
  void reportStart() override;
  void reportInstallClick() override;
  void reportProgressMilestone(int32_t milestone, uint32_t intervalMs) override;
  void reportWindowClose(int32_t lastAction, int32_t percent) override;
  void shutDownProductAtStart() override;
  bool shutDownProductBeforeInstall(CMainWnd& window) override;
  void openWebPage(const std::string& url) override;
  bool programFilesFolder(std::string* path) override;
  bool browseForFolder(const std::string& title, std::string* path) override;
  void startInstall(bool confirmed) override;
  void launchProduct() override;
  int32_t progressBytes() override;
  int32_t totalBytes() override;
  int64_t arrivedBytes() override;
  int64_t downloadedBytes() override;
  uint32_t tickCount() override;

 private:
  const SetupOptions& options_;
  InstallState state_;
  CDownloadManager downloads_;
  CMainWnd* window_ = nullptr;
  std::optional<InstallController> controller_;
};

}  // namespace korvel

#endif  // APP_INSTALL_SESSION_H_
