#include "ui/main_wnd.h"

#include <atomic>
#include <cstdio>
#include <limits>

#include "common/build_settings.h"
#include "common/log.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "ui/dialogs.h"

namespace korvel {

namespace {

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

constexpr auto kClickType = KORVEL_SCRAMBLE("click");
constexpr auto kPercentFormat = KORVEL_SCRAMBLE("%.1f%%");
constexpr auto kMissingControlLog =
    KORVEL_SCRAMBLE("layout %s: control %s missing or of the wrong kind\n");

// Done x 100 / total in single precision, as the progress display shows it.
float progressRatio(int32_t done, int32_t total) {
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
  const int64_t percent = static_cast<int64_t>(done) * 100 / total;
  if (percent > std::numeric_limits<int32_t>::max())
    return std::numeric_limits<int32_t>::max();
  if (percent < std::numeric_limits<int32_t>::min())
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(percent);
}

}  // namespace

const uikit::NotifyMapEntry CMainWnd::kEntries[] = {
    {"selectchanged", "", KORVEL_NOTIFY_HANDLER(CMainWnd, OnSelectChanged)},
};
const uikit::NotifyMap CMainWnd::kMap = {&SkinWindow::kBaseMap, kEntries,
                                         1};

CMainWnd::CMainWnd(const InstallState& state,
                   bool silent,
                   MainWndServices& services)
    : m_state(state), m_silent(silent), m_services(services) {
  g_mainWindow.store(this);
}

CMainWnd::~CMainWnd() {
  CMainWnd* self = this;
  g_mainWindow.compare_exchange_strong(self, nullptr);
}

CMainWnd* CMainWnd::instance() {
  return g_mainWindow.load();
}

std::string CMainWnd::className() {
  return utf8ToAnsi(kClassName.str());
}

std::string CMainWnd::GetWindowClassName() const {
  return className();
}

std::string CMainWnd::GetSkinFile() {
  return kLayoutFile.str();
}

const uikit::NotifyMap* CMainWnd::GetNotifyMap() const {
  return &kMap;
}

void CMainWnd::OnFinalMessage(uikit::UiHandle hWnd) {
  SkinWindow::OnFinalMessage(hWnd);
  uikit::PostQuitMessage(0);
  delete this;
}

void CMainWnd::InitWindow() {
  m_services.initNetworking();
  fetchSetupDictionary();

  pageTabs = dynamic_cast<uikit::TabLayout*>(FindControl(kPageTabs.str()));
  statusLabel = FindControl(kStatusLabel.str());
  installButton = FindControl(kInstallButton.str());
  browseButton = FindControl(kBrowseButton.str());
  linkButton1 = FindControl(kLinkButton1.str());
  linkButton2 = FindControl(kLinkButton2.str());
  launchButton = FindControl(kLaunchButton.str());
  agreementOption =
      dynamic_cast<uikit::OptionControl*>(FindControl(kAgreementOption.str()));
  progressBar =
      dynamic_cast<uikit::ProgressControl*>(FindControl(kProgressBar.str()));
  folderEdit = FindControl(kFolderEdit.str());
  customToggle = FindControl(kCustomToggle.str());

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
      const std::string file = GetSkinFile();
      logLine(kMissingControlLog.reveal().c_str(), file.c_str(),
              item.name.c_str());
      uikit::FailLayout(file);
    }
  }

  agreementOption->Selected(m_state.autoAgree, true);
  progressBar->SetValue(0);
  setDefaultFolder();
  m_services.initTelemetry(m_state.testEnvironment, m_state.productId);
  m_services.reportStart();
  m_services.shutDownProductAtStart();
  startInstall(m_silent);
}

int CMainWnd::askToEndProduct(const std::string& prompt) {
  return showMessageDialog(GetHWND(), prompt, prompt);
}

void CMainWnd::startInstall(bool confirmed) {
  m_services.startInstall(*this, confirmed);
}

void CMainWnd::fetchSetupDictionary() {
  m_services.fetchSetupDictionary(m_state);
}

void CMainWnd::launchProduct() {
  m_services.launchProduct(*this);
}

void CMainWnd::setCustomPanelVisible(bool visible) {
  uikit::Control* panel = FindControl(kCustomPanel.str());
  if (panel && panel->IsVisible() != visible)
    panel->SetVisible(visible);
}

void CMainWnd::Notify(uikit::Notification& msg) {
  if (msg.type == kClickType.str() && msg.sender != nullptr) {
    uikit::Control* sender = msg.sender;
    if (sender == installButton) {
      onInstallPressed();
      return;
    }
    if (sender == linkButton1) {
      m_state.lastAction = kActionLink1;
      m_services.openWebPage(
          settings::resolveServer(profile::kUserAgreementUrl));
      return;
    }
    if (sender == linkButton2) {
      m_state.lastAction = kActionLink2;
      m_services.openWebPage(
          settings::resolveServer(profile::kPrivacyPolicyUrl));
      return;
    }
    if (sender == customToggle) {
      m_state.lastAction = kActionCustomToggle;
      if (uikit::Control* panel = FindControl(kCustomPanel.str()))
        setCustomPanelVisible(!panel->IsVisible());
    } else if (sender == browseButton) {
      m_state.lastAction = kActionBrowse;
      browseForFolder();
    } else if (sender == launchButton) {
      launchProduct();
    }
  }
  SkinWindow::Notify(msg);
}

void CMainWnd::onInstallPressed() {
  m_state.lastAction = kActionInstall;
  setCustomPanelVisible(false);
  m_services.reportInstallClick();
  // An empty folder cannot be installed into: show the field instead.
  std::string folder = folderEdit ? folderEdit->GetText() : std::string();
  if (folder.find_first_not_of(" \t") == std::string::npos) {
    setCustomPanelVisible(true);
    return;
  }
  if (!m_services.shutDownProductBeforeInstall(*this))
    return;
  startInstall(true);
}

void CMainWnd::OnSelectChanged(uikit::Notification& msg) {
  if (msg.sender == nullptr || msg.sender != agreementOption)
    return;
  if (installButton)
    installButton->SetEnabled(agreementOption->IsSelected());
}

int32_t CMainWnd::currentPercent() {
  return percentOf(m_services.progressBytes(), m_services.totalBytes());
}

uikit::LResult CMainWnd::HandleCustomMessage(uint32_t msg,
                                             uikit::WParam wParam,
                                             uikit::LParam,
                                             bool& handled) {
  if (msg == uikit::kWmTimer)
    OnTimer(wParam);
  handled = false;
  return 0;
}

uikit::LResult CMainWnd::OnTimer(uikit::WParam id) {
  if (id != kProgressTimerId)
    return 0;
  const int32_t done = m_services.progressBytes();
  const int32_t total = m_services.totalBytes();
  const float ratio = progressRatio(done, total);
  int32_t percent = 0;
  if (total != 0) {
    percent = percentOf(done, total);
    if (!m_windowShown) {
      m_windowShown = true;
      ShowWindowCommand(uikit::kSwShow);
    }
  }
  char text[64];
  std::snprintf(text, sizeof(text), kPercentFormat.reveal().c_str(),
                static_cast<double>(ratio));
  if (statusLabel)
    statusLabel->SetText(text);
  if (progressBar)
    progressBar->SetValue(percent > 99 ? 100 : percent);

  const uint32_t now = m_services.tickCount();
  int milestone = 0;
  int64_t intervalMs = 0;
  if (m_milestones.tick(percent, now, &milestone, &intervalMs))
    m_services.reportProgressMilestone(milestone,
                                       static_cast<uint32_t>(intervalMs));
  return 0;
}

uikit::LResult CMainWnd::OnClose(uint32_t,
                                 uikit::WParam,
                                 uikit::LParam,
                                 bool& handled) {
  m_services.reportWindowClose(m_state.lastAction, currentPercent());
  handled = false;
  return 0;
}

bool CMainWnd::onWindowThread(std::function<void()> task) {
  return RunOnWindowThread(std::move(task), true);
}

void CMainWnd::setStatusText(const std::string& text) {
  onWindowThread([this, text] {
    if (statusLabel)
      statusLabel->SetText(text);
  });
}

void CMainWnd::startProgressTimer() {
  onWindowThread([this] { SetTimer(kProgressTimerId, kProgressTimerPeriod); });
}

void CMainWnd::stopProgressTimer() {
  onWindowThread([this] { KillTimer(kProgressTimerId); });
}

void CMainWnd::selectPage(int page) {
  onWindowThread([this, page] {
    if (pageTabs)
      pageTabs->SelectItem(page);
  });
}

std::string CMainWnd::folderText() {
  std::string text;
  onWindowThread([this, &text] {
    if (folderEdit)
      text = folderEdit->GetText();
  });
  return text;
}

int CMainWnd::showNetworkError() {
  uikit::UiHandle owner = GetHWND();
  if (owner == nullptr)
    return 0;
  return showNetErrorDialog(owner, std::string(), std::string());
}

}  // namespace korvel
