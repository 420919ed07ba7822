// What the main wizard window asks of the rest of the program: the setup
// dictionary, telemetry, the running product, the shell,
// the install controller and the download counters. The program's start-up
// supplies the real implementation; tests supply fakes. Every operation is
// called on the window's (UI) thread.

#ifndef UI_MAIN_WND_SERVICES_H_
#define UI_MAIN_WND_SERVICES_H_

#include <cstdint>
#include <string>

#include "install/install_state.h"

namespace korvel {

class CMainWnd;

class MainWndServices {
 public:
  virtual ~MainWndServices() = default;

  // The setup dictionary request, synchronous; may set state.autoAgree.
  virtual void fetchSetupDictionary(InstallState& state) = 0;

  // Telemetry: set-up and the window's four events.
  virtual void initTelemetry(bool testEnvironment,
                             const std::string& productId) = 0;
  virtual void reportStart() = 0;
  virtual void reportInstallClick() = 0;
  virtual void reportProgressMilestone(int32_t milestone,
                                       uint32_t intervalMs) = 0;
  // Waits until the event has been delivered.
  virtual void reportWindowClose(int32_t lastAction, int32_t percent) = 0;

  // The running product. At start: the exit command to its window, then
  // termination of its processes, without asking anybody. Before the
  // install: the same with the user's consent; the message dialog is asked
  // through window.askToEndProduct. False when the user declined, and the
  // install must not start.
  virtual void shutDownProductAtStart() = 0;
  virtual bool shutDownProductBeforeInstall(CMainWnd& window) = 0;

  // The shell: opens a web page (verb "open", maximised; the result is not
  // checked).
  virtual void openWebPage(const std::string& url) = 0;
  // The Program Files folder (the 32-bit one on 64-bit Windows); false when
  // the shell does not answer.
  virtual bool programFilesFolder(std::string* path) = 0;
  // The shell's folder browser (files listed too, no owner, whole
  // namespace, the given title). False when the user cancelled; otherwise
  // `path` is the chosen item's file-system path, empty for a virtual item.
  virtual bool browseForFolder(const std::string& title, std::string* path) = 0;

  // The install controller: starts the install (confirmed) or only the
  // background download, and starts the installed product (the process
  // ends there).
  virtual void startInstall(bool confirmed) = 0;
  virtual void launchProduct() = 0;

  // The download manager's counters.
  virtual int32_t progressBytes() = 0;
  virtual int32_t totalBytes() = 0;
  // For the progress page's figures: the bytes of packages arrived so far
  // (as they arrive) and of the packages downloaded whole.
  virtual int64_t arrivedBytes() = 0;
  virtual int64_t downloadedBytes() = 0;

  // The system tick count in milliseconds, low 32 bits.
  virtual uint32_t tickCount() = 0;
};

}  // namespace korvel

#endif  // UI_MAIN_WND_SERVICES_H_
