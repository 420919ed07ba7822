// The install controller: drives one installation from the window's
// initialisation to the end of the installer process.
//
// The window's initialisation ends with startInstall, which starts the one
// install worker: it fetches the manifest and downloads every package into
// memory while the user is still on the options page. The install press (at
// once in silent mode) fixes the product folder and releases the worker,
// which then unpacks and verifies the packages. On success the worker runs
// the finish step: product info, icon, desktop shortcut, registration,
// install report, the finished page and the start of the product.
//
// The controller's state is the window's InstallState; the window's changes
// (status text, timer, page, the network-error dialog) go through
// InstallWindow, which carries them onto the window's thread.

#ifndef INSTALL_INSTALL_CONTROLLER_H_
#define INSTALL_INSTALL_CONTROLLER_H_

#include <atomic>
#include <functional>
#include <string>

#include "install/install_state.h"
#include "install/install_window.h"
#include "install/setup_options.h"

namespace korvel {

class CDownloadManager;

// Exit codes of the installer process (README.md, "Exit codes").
enum InstallerExitCode : int {
  // Every ending of the program's own, including a closed window.
  kExitOk = 0,
  // The skin's layout could not be built.
  kExitLayoutFailed = 1,
  // A silent install ended, but some package is not in place.
  kExitIncompleteInstall = 2,
  // A silent install stopped: the download manifest was not well-formed.
  kExitManifestInvalid = 3,
  // A silent run stopped: no skin could be downloaded.
  kExitSkinUnavailable = 4,
  // A silent install stopped: the download manifest could not be fetched.
  kExitManifestUnreachable = 6,
};

class InstallController {
 public:
  // The manager, the options and the window must outlive the controller;
  // `state` is the window's install state. The first controller made is
  // the process's one, which the download manager's callback reaches.
  InstallController(InstallState& state,
                    InstallWindow& window,
                    CDownloadManager& downloads,
                    const SetupOptions& options);
  ~InstallController();
  InstallController(const InstallController&) = delete;
  InstallController& operator=(const InstallController&) = delete;

  // The process's controller, or null before one exists.
  static InstallController* instance();

  // UI thread. Confirmed: shows the progress page, starts the progress
  // timer, makes the product folder from the folder text and hands it to
  // the download manager. In every case the worker is started if it has not
  // been yet; there is only ever one.
  void startInstall(bool confirmed);

  // The download manager's result, on the worker thread: 1 runs the finish
  // step; 6 reports the failure and asks the network-error dialog (its
  // confirmation ends the process); any other code reports the failure. A
  // silent run never waits for a user: a failure ends it with the failure's
  // exit code.
  void onInstallResult(int code, const char* path);

  // The finish step (worker thread), every step in order whatever the
  // earlier ones gave.
  void finishInstall();

  // Starts the installed product from the product folder and ends the
  // process: with kExitIncompleteInstall when a silent install left a
  // package out, 0 otherwise.
  void launchProduct();

  // The exit code of a run that ends now: kExitIncompleteInstall for a
  // silent install whose deployment left a package out, else 0.
  int completionExitCode() const;

  // Replaces how the process ends (tests), and the worker's body (tests
  // that drive onInstallResult themselves). Set before startInstall.
  void setExitFunction(std::function<void(int)> exit);
  void setWorkerBody(std::function<void()> body);

  bool workerStarted() const { return workerStarted_.load(); }

 private:
  void endProcess(int code);

  InstallState& state_;
  InstallWindow& window_;
  CDownloadManager& downloads_;
  const SetupOptions& options_;
  std::function<void(int)> exit_;
  std::function<void()> workerBody_;
  std::atomic<bool> workerStarted_{false};
};

// The download manager's status callback: hands the result to the process's
// controller; does nothing when there is none.
void onInstallResult(int code, const char* path);

}  // namespace korvel

#endif  // INSTALL_INSTALL_CONTROLLER_H_
