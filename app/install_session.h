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
//
// The session owns the run's stop (Cancellation) and hands it to every part
// that waits or transfers, and it owns, through the controller, the install
// worker, which it joins; the analytics sender is the posting layer's,
// which the session's end stops. Every way a run ends goes through one
// sequence, finish(): the stop, the window gone (so that nothing waits for
// it), the worker joined (and with it every thread of the download and the
// deployment), the pending analytics events flushed within what is left of
// the run's wait budget, the sender joined, the stop watch ended. Only
// then does the program end its process. A close of the window stops the
// run at once (stopInstall) and ends the message loop with 0; a stop
// request from outside (watchStopSignals) does the same and ends a silent
// run with kExitCancelledBySignal; the controller's own endings (a silent
// run's result, the product started, the network-error dialog confirmed)
// end the loop with their code.

#ifndef APP_INSTALL_SESSION_H_
#define APP_INSTALL_SESSION_H_

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/cancellation.h"
#include "download/download_manager.h"
#include "install/install_controller.h"
#include "install/install_state.h"
#include "install/progress_feed.h"
#include "platform/stop_signals.h"
#include "ui/main_wnd_services.h"
#include "uikit/ui_types.h"

namespace korvel {

class CMainWnd;
class SetupOptions;

class InstallSession : public MainWndServices {
 public:
  // Builds the run in the order its parts need: the debug console, the
  // test-environment flag, the HTTP library, the download manager, the
  // installer's identity (logged), the main window object (not yet shown)
  // and the controller. `options` must outlive the session. `exit` is how
  // the controller ends the run with an exit code; empty, the session's
  // own endRun() (tests give their own, which ends their loop).
  InstallSession(const SetupOptions& options,
                 std::function<void(int)> exit = {});
  // finish(0) when the run has not finished yet.
  ~InstallSession() override;
  InstallSession(const InstallSession&) = delete;
  InstallSession& operator=(const InstallSession&) = delete;

  // The run's stop; every wait and transfer of the run takes it.
  Cancellation& cancellation() { return cancel_; }

  // Takes the process's stop requests from outside (SIGINT and SIGTERM on
  // POSIX; a console's Ctrl+C, Ctrl+Break and close on Windows): the first
  // one stops the run as a close of the window does, and ends it with
  // kExitCancelledBySignal when silent, 0 otherwise. The program's start-up
  // calls it; tests do not. False when the requests cannot be taken.
  bool watchStopSignals();

  // Any thread: the run ends with `code`: the UI thread's message loop ends
  // (at once, or as soon as the window exists). The first code asked for
  // is the run's.
  void endRun(int code);
  // Any thread: stops the run (the download, the deployment, the worker)
  // and ends it with `code` as endRun does.
  void stopRun(int code);
  // Whether endRun or stopRun has been asked; `code` (may be null) gets
  // the code.
  bool endAsked(int* code);

  // The end of the run, on the UI thread once its message loop has ended
  // with `loopCode` (the sequence in the header comment). Returns the run's
  // exit code: the first one asked through endRun, else `loopCode`. Later
  // calls do nothing and return the same code.
  int finish(int loopCode);

  InstallState& state() { return state_; }
  CDownloadManager& downloads() { return downloads_; }
  // The main window. The session keeps the object until the run has
  // finished, also after its window is destroyed: the install worker may
  // still call it until it is joined.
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
  void stopInstall() override;
  int32_t progressBytes() override;
  int32_t totalBytes() override;
  int64_t arrivedBytes() override;
  int64_t downloadedBytes() override;
  uint32_t tickCount() override;

 private:
  const SetupOptions& options_;
  // Before everything that takes it, so that it outlives them all.
  Cancellation cancel_;
  InstallState state_;
  CDownloadManager downloads_;
  std::unique_ptr<CMainWnd> window_;
  std::optional<InstallController> controller_;
  platform::StopSignals stopSignals_;

  // Under endLock_: the code asked for, the window whose thread runs the
  // message loop (null until it exists), and whether finish() has run.
  std::mutex endLock_;
  std::optional<int> endCode_;
  uikit::UiHandle loopWindow_ = nullptr;
  bool finished_ = false;
  int finishedCode_ = 0;
};

}  // namespace korvel

#endif  // APP_INSTALL_SESSION_H_
