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
// The controller works on the run's InstallState, which the start-up owns
// and the window shares; the window's changes
// (status text, timer, page, the network-error dialog) go through
// InstallWindow, which carries them onto the window's thread.
//
// The controller owns the install worker: it starts it with the first
// startInstall and joins it in joinWorker() (or its destructor), which the
// owner of the run calls after the run's stop, so the worker never outlives
// the objects it uses. A run stopped before every file was in place
// (CDownloadManager::kCancelled) skips the finish step: nothing is
// registered or recorded as installed, and the product is not started.
// A stop that comes during the finish step (every file in place) lets its
// steps on this machine end, so the folder, the record and the registration
// agree, but cuts its requests to the servers short and starts nothing.

#ifndef INSTALL_INSTALL_CONTROLLER_H_
#define INSTALL_INSTALL_CONTROLLER_H_

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "common/exit_codes.h"
#include "install/install_record.h"
#include "install/install_state.h"
#include "install/install_window.h"
#include "install/setup_options.h"

namespace korvel {

class CDownloadManager;
class Cancellation;

class InstallController {
 public:
  // `state`, the window, the manager and the options must outlive the
  // controller, which tells the manager where the installed manifest's
  // serial is kept (the install record). `exit` ends the run with an
  // exit code; it is called on the worker thread or the UI thread and must
  // not wait for the worker. `cancel` (may be null) is the run's stop; it
  // must outlive the controller.
  InstallController(InstallState& state,
                    InstallWindow& window,
                    CDownloadManager& downloads,
                    const SetupOptions& options,
                    std::function<void(int)> exit,
                    const Cancellation* cancel = nullptr);
  // joinWorker().
  ~InstallController();
  InstallController(const InstallController&) = delete;
  InstallController& operator=(const InstallController&) = delete;

  // Waits for the worker to end, when it was started; the run's stop must
  // have come, or the run must be over. UI thread.
  void joinWorker();

  // UI thread. Confirmed: shows the progress page, starts the progress
  // timer, makes the product folder from the folder text and hands it to
  // the download manager; but in the wizard, when the folder's volume lacks
  // the room the product needs (CDownloadManager::hasRoomIn), it shows a
  // notice instead and the user stays on the options page. In every case
  // the worker is started if it has not been yet; there is only ever one.
  void startInstall(bool confirmed);

  // The download manager's result, on the worker thread: kFinished runs
  // the finish step; kManifestNotFetched and kManifestUntrusted report the
  // failure (the latter with the trust check that failed) and ask the
  // network-error dialog (its confirmation ends the process); kCancelled
  // reports the stop and nothing else (whoever stopped the run ends it);
  // any other code reports the failure. A silent run never waits for a
  // user: a failure ends it with the failure's exit code
  // (exitCodeForFailure).
  void onInstallResult(int code, const char* path);

  // The finish step (worker thread), every step in order whatever the
  // earlier ones gave.
  void finishInstall();

  // Whether the finish step has begun. Any thread.
  bool finishing() const { return finishing_.load(); }

  // Starts the installed product from the product folder (not when the
  // run has been stopped) and ends the process: with
  // kExitIncompleteInstall when a silent install left a package out, 0
  // otherwise.
  void launchProduct();

 private:
  // The exit code of a run that ends now: kExitIncompleteInstall for a
  // silent install whose deployment left a package out, else kExitOk.
  int completionExitCode() const;
  // The install record of what this run put in place.
  InstallRecord recordOfThisInstall() const;
  // Writes `record` into the product folder. An upgrade keeps the old
  // record first and then commits its transaction, after which the empty
  // folders of `previous` (when there was one) that the new version
  // dropped are removed; one whose record cannot be written, or whose
  // commit fails, is rolled back instead.
  void recordInstall(const InstallRecord& record,
                     const InstallRecord* previous);
  // Whether the product folder of the folder text has room for the
  // product; if not, says so in the log and in a notice.
  bool roomForProduct();
  void endProcess(int code);

  InstallState& state_;
  InstallWindow& window_;
  CDownloadManager& downloads_;
  const SetupOptions& options_;
  std::function<void(int)> exit_;
  const Cancellation* cancel_;
  // Started by the first startInstall and joined by joinWorker, both on the
  // UI thread.
  std::thread worker_;
  bool workerStarted_ = false;
  std::atomic<bool> finishing_{false};
  // The finish step rolled the upgrade back: the run is not whole.
  bool upgradeUndone_ = false;
};

// The exit code of a silent run that the download manager's `status`
// (CDownloadManager::StatusCode, never kFinished) stopped; for kCancelled
// that of a stop by a signal, which the one who stopped the run gives.
int exitCodeForFailure(int status);

// The final status text of an install that finished, in the run's language
// (ANSI).
std::string completionStatusText();

}  // namespace korvel

#endif  // INSTALL_INSTALL_CONTROLLER_H_
