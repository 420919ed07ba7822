#include "ui/main_wnd.h"

#include <atomic>
#include <cstdio>
#include <limits>

#include "common/build_settings.h"
#include "common/format.h"
#include "common/log.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "common/ui_text.h"
#include "ui/dialogs.h"

namespace korvel {

namespace {

// Atomic, so instance() can be read on one thread while another constructs or destroys the window.
// It does not keep the window alive.
std::atomic<CMainWnd*> g_mainWindow{nullptr};

constexpr auto kClassName = KORVEL_SCRAMBLE("Korvel安装向导");
constexpr auto kLayoutFile = KORVEL_SCRAMBLE("main_wnd.xml");

// The controls of the layout.
constexpr auto kPageTabs = KORVEL_SCRAMBLE("pageTabs");
constexpr auto kStatusLabel = KORVEL_SCRAMBLE("statusLabel");
constexpr auto kInstallButton = KORVEL_SCRAMBLE("installBtn");
constexpr auto kBrowseButton = KORVEL_SCRAMBLE("browseBtn");
constexpr auto kLinkButton1 = KORVEL_SCRAMBLE("agreementLink");
constexpr auto kLinkButton2 = KORVEL_SCRAMBLE("privacyLink");
constexpr auto kLaunchButton = KORVEL_SCRAMBLE("launchBtn");
constexpr auto kAgreementOption = KORVEL_SCRAMBLE("agreementOption");
constexpr auto kProgressBar = KORVEL_SCRAMBLE("installProgress");
constexpr auto kFolderEdit = KORVEL_SCRAMBLE("folderEdit");
constexpr auto kCustomToggle = KORVEL_SCRAMBLE("customToggle");
constexpr auto kCustomPanel = KORVEL_SCRAMBLE("customPanel");
constexpr auto kProgressDetail = KORVEL_SCRAMBLE("progressDetail");

constexpr auto kClickType = KORVEL_SCRAMBLE("click");
constexpr auto kPercentFormat = KORVEL_SCRAMBLE_FORMAT("%.1f%%");
constexpr auto kMissingControlLog = KORVEL_SCRAMBLE_FORMAT(
    "layout %s: control %s missing or of the wrong kind\n");

// The progress page's figures, joined by the separator.
constexpr auto kSizesFormat = KORVEL_SCRAMBLE_FORMAT("%.1f MB / %.1f MB");
constexpr auto kMegabytesPerSecondFormat = KORVEL_SCRAMBLE_FORMAT("%.1f MB/s");
constexpr auto kKilobytesPerSecondFormat = KORVEL_SCRAMBLE_FORMAT("%.0f KB/s");
constexpr auto kSecondsLeftFormat =
    KORVEL_SCRAMBLE_FORMATS("预计还需 %lld 秒", "about %lld s left");
constexpr auto kMinutesLeftFormat =
    KORVEL_SCRAMBLE_FORMATS("预计还需 %lld 分钟", "about %lld min left");
constexpr auto kFinishing =
    KORVEL_SCRAMBLE_TEXTS("下载完成，正在完成安装…",
                          "Download complete, finishing the installation...");
constexpr auto kFigureSeparator = KORVEL_SCRAMBLE_TEXTS("，", ", ");

constexpr double kMiB = 1024.0 * 1024.0;

// Done x 100 / total in single precision, as the progress display shows it.
float progressRatio(int32_t done, int32_t total) {
  // Without this test a zero total would give NaN or infinity, which would end up in the status
  // text.
  if (total == 0)
    return 0.0f;
  return static_cast<float>(done) * 100.0f / static_cast<float>(total);
}

// The integer part of done x 100 / total, computed exactly and kept inside
// the 32-bit range however far done runs past the total. (In single
// precision a finished install can come out as 99 and never reach the last
// milestone.)
int32_t percentOf(int32_t done, int32_t total) {
  if (total == 0)
    return 0;
  // Widened before multiplying: 30,000,000 x 100 is 3,000,000,000, past the 32-bit limit of
  // 2,147,483,647. The division truncates, so 999 of 1000 gives 99.
  const int64_t percent = static_cast<int64_t>(done) * 100 / total;
  if (percent > std::numeric_limits<int32_t>::max())
    return std::numeric_limits<int32_t>::max();
  if (percent < std::numeric_limits<int32_t>::min())
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(percent);
}

// The figures as the progress page shows them (ANSI): the sizes; then that
// the install is finishing, or the speed once there is one and the time
// left once it is steady. Empty while the total is not known.
std::string progressDetailText(const ProgressFigures& figures) {
  if (figures.totalBytes() <= 0)
    return std::string();
  const std::string separator = utf8ToAnsi(kFigureSeparator.str());
  std::string text =
      formatText(kSizesFormat, static_cast<double>(figures.doneBytes()) / kMiB,
                 static_cast<double>(figures.totalBytes()) / kMiB);
  if (figures.finishing())
    return text + separator + utf8ToAnsi(kFinishing.str());
  const double speed = figures.bytesPerSecond();
  if (speed < 0)
    return text;
  text += separator;
  text += speed >= kMiB ? formatText(kMegabytesPerSecondFormat, speed / kMiB)
                        : formatText(kKilobytesPerSecondFormat, speed / 1024.0);
  const int64_t seconds = figures.secondsLeft();
  if (seconds < 0)
    return text;
  // Under a minute in steps of five seconds, else in whole minutes, each
  // rounded up: the figure is an estimate, and should not tick.
  text += separator;
  if (seconds < 60) {
    const long long rounded = (seconds + 4) / 5 * 5;
    text +=
        utf8ToAnsi(formatText(kSecondsLeftFormat, rounded < 5 ? 5LL : rounded));
  } else {
    text += utf8ToAnsi(formatText(kMinutesLeftFormat,
                                  static_cast<long long>((seconds + 59) / 60)));
  }
  return text;
}

}  // namespace

const uikit::NotifyMapEntry CMainWnd::kEntries[] = {
    {"selectchanged", "", KORVEL_NOTIFY_HANDLER(CMainWnd, onSelectChanged)},
};
// The 1 is the length of kEntries and has to change with it.
const uikit::NotifyMap CMainWnd::kMap = {&SkinWindow::kBaseMap, kEntries, 1};

CMainWnd::CMainWnd(InstallState& state, bool silent, MainWndServices& services)
    : state_(state), silent_(silent), services_(services) {
  // Published during construction, so instance() can return a window whose control pointers are
  // still null.
  g_mainWindow.store(this);
}

CMainWnd::~CMainWnd() {
  CMainWnd* self = this;
  // Clears the pointer only while it still names this window, so a window published later stays
  // published. A failed exchange overwrites its first argument, hence the local copy.
  g_mainWindow.compare_exchange_strong(self, nullptr);
}

CMainWnd* CMainWnd::instance() {
  return g_mainWindow.load();
}

std::string CMainWnd::className() {
  return utf8ToAnsi(kClassName.str());
}

std::string CMainWnd::getWindowClassName() const {
  return className();
}

std::string CMainWnd::getSkinFile() {
  return kLayoutFile.str();
}

const uikit::NotifyMap* CMainWnd::getNotifyMap() const {
  return &kMap;
}

// The window deletes itself, so it must be created with new and must not be used or deleted by
// others afterwards. The base class runs first, while the object is whole, and the delete has to
// stay last.
void CMainWnd::onFinalMessage(uikit::UiHandle hWnd) {
  SkinWindow::onFinalMessage(hWnd);
  uikit::postQuitMessage(0);
  delete this;
}

void CMainWnd::initWindow() {
  fetchSetupDictionary();

  pageTabs = dynamic_cast<uikit::TabLayout*>(findControl(kPageTabs.str()));
  statusLabel = findControl(kStatusLabel.str());
  installButton = findControl(kInstallButton.str());
  browseButton = findControl(kBrowseButton.str());
  linkButton1 = findControl(kLinkButton1.str());
  linkButton2 = findControl(kLinkButton2.str());
  launchButton = findControl(kLaunchButton.str());
  agreementOption =
      dynamic_cast<uikit::OptionControl*>(findControl(kAgreementOption.str()));
  progressBar =
      dynamic_cast<uikit::ProgressControl*>(findControl(kProgressBar.str()));
  folderEdit = findControl(kFolderEdit.str());
  customToggle = findControl(kCustomToggle.str());
  progressDetail = findControl(kProgressDetail.str());

  // Every control but the custom panel is needed; a skin without one cannot
  // drive an install, so it fails like a layout that cannot be built.
  const struct {
    const void* control;
    std::string name;
  } required[] = {
      {pageTabs, kPageTabs.str()},
      {statusLabel, kStatusLabel.str()},
      {installButton, kInstallButton.str()},
      {browseButton, kBrowseButton.str()},
      {linkButton1, kLinkButton1.str()},
      {linkButton2, kLinkButton2.str()},
      {launchButton, kLaunchButton.str()},
      {agreementOption, kAgreementOption.str()},
      {progressBar, kProgressBar.str()},
      {folderEdit, kFolderEdit.str()},
      {customToggle, kCustomToggle.str()},
  };
  for (const auto& item : required) {
    if (item.control == nullptr) {
      const std::string file = getSkinFile();
      logLine(kMissingControlLog, file.c_str(), item.name.c_str());
      uikit::failLayout(file);
    }
  }

  agreementOption->selected(state_.autoAgree, true);
  progressBar->setValue(0);
  setDefaultFolder();
  services_.initTelemetry(state_.testEnvironment, state_.productId);
  services_.reportStart();
  services_.shutDownProductAtStart();
  startInstall(silent_);
}

int CMainWnd::askToEndProduct(const std::string& prompt) {
  return showMessageDialog(getHwnd(), prompt, prompt);
}

void CMainWnd::startInstall(bool confirmed) {
  services_.startInstall(confirmed);
}

void CMainWnd::fetchSetupDictionary() {
  services_.fetchSetupDictionary(state_);
}

void CMainWnd::launchProduct() {
  services_.launchProduct();
}

// The panel is optional in a skin, so it is looked up on each call and a missing one is ignored.
void CMainWnd::setCustomPanelVisible(bool visible) {
  uikit::Control* panel = findControl(kCustomPanel.str());
  if (panel && panel->isVisible() != visible)
    panel->setVisible(visible);
}

// Clicks are told apart by comparing the sender with the bound pointers. The install button and
// both links return early, so the base class does not see their clicks; the other clicks, and
// whatever is not a click, go on to SkinWindow::notify.
void CMainWnd::notify(uikit::Notification& msg) {
  if (msg.type == kClickType.str() && msg.sender != nullptr) {
    uikit::Control* sender = msg.sender;
    if (sender == installButton) {
      onInstallPressed();
      return;
    }
    if (sender == linkButton1) {
      state_.lastAction = kActionLink1;
      services_.openWebPage(
          settings::resolveServer(profile::kUserAgreementUrl));
      return;
    }
    if (sender == linkButton2) {
      state_.lastAction = kActionLink2;
      services_.openWebPage(
          settings::resolveServer(profile::kPrivacyPolicyUrl));
      return;
    }
    if (sender == customToggle) {
      state_.lastAction = kActionCustomToggle;
      // Flips the panel's actual visibility instead of a stored flag, so it stays in step with
      // onInstallPressed, which also shows and hides the panel.
      if (uikit::Control* panel = findControl(kCustomPanel.str()))
        setCustomPanelVisible(!panel->isVisible());
    } else if (sender == browseButton) {
      state_.lastAction = kActionBrowse;
      browseForFolder();
    } else if (sender == launchButton) {
      launchProduct();
    }
  }
  SkinWindow::notify(msg);
}

// The click is reported before the checks, so presses that stop at an empty folder or a declined
// shutdown count too.
void CMainWnd::onInstallPressed() {
  state_.lastAction = kActionInstall;
  setCustomPanelVisible(false);
  services_.reportInstallClick();
  // An empty folder cannot be installed into: show the field instead.
  std::string folder = folderEdit ? folderEdit->getText() : std::string();
  // Text made up of spaces and tabs counts as empty, and so does an absent folderEdit.
  if (folder.find_first_not_of(" \t") == std::string::npos) {
    setCustomPanelVisible(true);
    return;
  }
  // A refusal leaves before startInstall, so no confirmed install begins.
  if (!services_.shutDownProductBeforeInstall(*this))
    return;
  startInstall(true);
}

void CMainWnd::onSelectChanged(uikit::Notification& msg) {
  // The null test is needed because a null sender would equal an unbound agreementOption, which is
  // dereferenced below.
  if (msg.sender == nullptr || msg.sender != agreementOption)
    return;
  if (installButton)
    installButton->setEnabled(agreementOption->isSelected());
}

// Not capped at 100: 150 bytes of 100 give 150 here, while the bar in onTimer stops at 100.
int32_t CMainWnd::currentPercent() {
  return percentOf(services_.progressBytes(), services_.totalBytes());
}

uikit::LResult CMainWnd::handleCustomMessage(uint32_t msg,
                                             uikit::WParam wParam,
                                             uikit::LParam,
                                             bool& handled) {
  if (msg == uikit::kWmTimer)
    onTimer(wParam);
  // Left false for timer ticks as well, so the message is still passed on.
  handled = false;
  return 0;
}

uikit::LResult CMainWnd::onTimer(uikit::WParam id) {
  // A tick that was queued before the timer was stopped is dropped: the
  // final status text stays.
  if (id != kProgressTimerId || !hasTimer(kProgressTimerId))
    return 0;
  const int32_t done = services_.progressBytes();
  const int32_t total = services_.totalBytes();
  const float ratio = progressRatio(done, total);
  int32_t percent = 0;
  if (total != 0) {
    percent = percentOf(done, total);
    if (!windowShown_) {
      windowShown_ = true;
      showWindowCommand(uikit::kSwShow);
    }
  }
  const std::string text =
      formatText(kPercentFormat, static_cast<double>(ratio));
  if (statusLabel)
    statusLabel->setText(text);
  if (progressBar)
    progressBar->setValue(percent > 99 ? 100 : percent);
  showProgressDetail();

  const uint32_t now = services_.tickCount();
  int milestone = 0;
  int64_t intervalMs = 0;
  if (milestones_.tick(percent, now, &milestone, &intervalMs))
    services_.reportProgressMilestone(milestone,
                                      static_cast<uint32_t>(intervalMs));
  return 0;
}

void CMainWnd::showProgressDetail() {
  figures_.addSample(services_.tickCount(), services_.arrivedBytes(),
                     services_.downloadedBytes(), services_.totalBytes());
  if (progressDetail)
    progressDetail->setText(progressDetailText(figures_));
}

uikit::LResult CMainWnd::onClose(uint32_t,
                                 uikit::WParam,
                                 uikit::LParam,
                                 bool& handled) {
  // Sent before the close is passed on, and it waits for delivery, so the event is out before the
  // window goes.
  services_.reportWindowClose(state_.lastAction, currentPercent());
  handled = false;
  return 0;
}

// Blocks until the task has run, which lets folderText capture a local by reference. The callers
// here ignore a false result, so their work is dropped once the window is gone.
bool CMainWnd::onWindowThread(std::function<void()> task) {
  return runOnWindowThread(std::move(task), true);
}

void CMainWnd::setStatusText(const std::string& text) {
  onWindowThread([this, text] {
    if (statusLabel)
      statusLabel->setText(text);
  });
}

void CMainWnd::startProgressTimer() {
  onWindowThread([this] { setTimer(kProgressTimerId, kProgressTimerPeriod); });
}

void CMainWnd::stopProgressTimer() {
  onWindowThread([this] { killTimer(kProgressTimerId); });
}

// Text and timer are handled in one task, so no tick can run between them and overwrite the final
// text. Separate calls to setStatusText and stopProgressTimer would leave that gap.
void CMainWnd::showFinalStatus(const std::string& text) {
  onWindowThread([this, text] {
    if (statusLabel)
      statusLabel->setText(text);
    killTimer(kProgressTimerId);
  });
}

void CMainWnd::selectPage(int page) {
  onWindowThread([this, page] {
    if (pageTabs)
      pageTabs->selectItem(page);
  });
}

// Empty text can mean an empty field, an unbound one or a window that is gone.
std::string CMainWnd::folderText() {
  std::string text;
  onWindowThread([this, &text] {
    if (folderEdit)
      text = folderEdit->getText();
  });
  return text;
}

void CMainWnd::showNotice(const std::string& title,
                          const std::string& message) {
  uikit::UiHandle owner = getHwnd();
  if (owner != nullptr)
    showNetErrorDialog(owner, title, message);
}

int CMainWnd::showNetworkError() {
  uikit::UiHandle owner = getHwnd();
  // Without a window no dialog is shown, and 0 is returned in place of its answer.
  if (owner == nullptr)
    return 0;
  return showNetErrorDialog(owner, std::string(), std::string());
}

}  // namespace korvel
