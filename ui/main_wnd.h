// The installer's main wizard window: options, progress and finished pages
// drawn from the skin, the agreement, the custom-install panel with the
// install folder, the install press with its checks of the running product,
// the progress timer with its percentage, the download's figures below it
// (sizes, speed, time left) and the milestone events, and the close report.
// It works on the run's install state, which the start-up owns, and
// is the window the install code drives (InstallWindow); work that the
// install worker asks of it runs on the window's thread.

#ifndef UI_MAIN_WND_H_
#define UI_MAIN_WND_H_

#include <cstdint>
#include <string>

#include "download/progress_figures.h"
#include "install/install_state.h"
#include "install/install_window.h"
#include "telemetry/install_events.h"
#include "ui/main_wnd_services.h"
#include "uikit/skin_window.h"

namespace korvel {

// Codes of lastAction: the last control the user pressed.
enum LastAction : int32_t {
  kActionNone = 1,
  kActionBrowse = 2,
  kActionCustomToggle = 6,
  kActionLink2 = 7,
  kActionLink1 = 8,
  kActionInstall = 9,
};

class CMainWnd : public uikit::SkinWindow, public InstallWindow {
 public:
  // Id and period of the progress timer.
  static constexpr uint32_t kProgressTimerId = 1000;
  static constexpr uint32_t kProgressTimerPeriod = 100;

  // `state` holds the installer's identity and defaults; it and `services`
  // must outlive the window. Publishes the window as the process's main
  // window. With `silent` the install starts as soon as the window is
  // initialised.
  CMainWnd(InstallState& state, bool silent, MainWndServices& services);
  ~CMainWnd() override;

  // The process's main window, or null before one exists and after it is
  // gone.
  static CMainWnd* instance();

  // The window's class name (ANSI). The installer's single-instance lock
  // has the same name, so a second start finds this window.
  static std::string className();

  InstallState& state() { return state_; }
  bool windowShown() const { return windowShown_; }
  ProgressMilestones& milestones() { return milestones_; }

  // The window's part of the install controller, handed to the services:
  // the dictionary asked while the window initialises, the start of the
  // install, and the product's start from the finished page. The rest of
  // the controller (the worker, the result callback, the finish step and
  // its registration, product info and report) is install/'s
  // InstallController working on the run's InstallState, so that the
  // install flow depends on no window and runs without one in tests.
  void fetchSetupDictionary();
  void startInstall(bool confirmed);
  void launchProduct();

  // Puts the default install folder into folderEdit.
  void setDefaultFolder();
  // Runs the folder browser; a chosen existing path becomes folderEdit's
  // text.
  void browseForFolder();

  // The message dialog over this window with `prompt` as both texts, asked
  // before the running product's processes are ended: 0 declines.
  int askToEndProduct(const std::string& prompt);

  // Shows or hides "customPanel" when it exists and differs.
  void setCustomPanelVisible(bool visible);

  // The percentage of the download counters: 0 when the total is 0.
  int32_t currentPercent();

  // InstallWindow (callable from any thread).
  void startProgressTimer() override;
  void showFinalStatus(const std::string& text) override;
  // Each half of showFinalStatus alone (callable from any thread).
  void setStatusText(const std::string& text);
  void stopProgressTimer();
  void selectPage(int page) override;
  std::string folderText() override;
  int showNetworkError() override;
  void showNotice(const std::string& title,
                  const std::string& message) override;

  // Controls of the layout.
  uikit::TabLayout* pageTabs = nullptr;
  uikit::Control* statusLabel = nullptr;
  uikit::Control* installButton = nullptr;
  uikit::Control* browseButton = nullptr;
  uikit::Control* linkButton1 = nullptr;
  uikit::Control* linkButton2 = nullptr;
  uikit::Control* launchButton = nullptr;
  uikit::OptionControl* agreementOption = nullptr;
  uikit::ProgressControl* progressBar = nullptr;
  uikit::Control* folderEdit = nullptr;
  uikit::Control* customToggle = nullptr;
  // Optional (a skin made before it had none): the progress page's figures
  // below the percentage.
  uikit::Control* progressDetail = nullptr;

  void notify(uikit::Notification& msg) override;
  const uikit::NotifyMap* getNotifyMap() const override;
  // The agreement handler ("selectchanged").
  void onSelectChanged(uikit::Notification& msg);

  std::string getWindowClassName() const override;

 protected:
  void onFinalMessage(uikit::UiHandle hWnd) override;
  void initWindow() override;
  std::string getSkinFile() override;
  uikit::LResult onClose(uint32_t msg,
                         uikit::WParam wParam,
                         uikit::LParam lParam,
                         bool& handled) override;
  uikit::LResult handleCustomMessage(uint32_t msg,
                                     uikit::WParam wParam,
                                     uikit::LParam lParam,
                                     bool& handled) override;

 private:
  uikit::LResult onTimer(uikit::WParam id);
  // Takes a sample of the download counters and shows the progress page's
  // figures.
  void showProgressDetail();
  void onInstallPressed();
  // Runs `task` on the window's thread and waits; false when the window is
  // gone.
  bool onWindowThread(std::function<void()> task);

  static const uikit::NotifyMapEntry kEntries[];
  static const uikit::NotifyMap kMap;

  InstallState& state_;
  bool silent_;
  MainWndServices& services_;
  bool windowShown_ = false;
  ProgressMilestones milestones_;
  ProgressFigures figures_;
};

}  // namespace korvel

#endif  // UI_MAIN_WND_H_
