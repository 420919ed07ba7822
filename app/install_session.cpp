#include "app/install_session.h"

#include <chrono>
#include <utility>

#include "common/scrambled_text.h"
#include "download/http_client.h"
#include "install/installer_identity.h"
#include "install/setup_dictionary.h"
#include "install/setup_options.h"
#include "install/startup_switches.h"
#include "platform/shell.h"
#include "telemetry/event_posting.h"
#include "telemetry/install_events.h"
#include "ui/main_wnd.h"
#include "ui/main_wnd_prompts.h"
#include "ui/running_instance.h"
#include "uikit/ui_types.h"

namespace korvel {

namespace {

constexpr auto kOpenVerb = KORVEL_SCRAMBLE("open");

constexpr int kWindowWidth = 900;
constexpr int kWindowHeight = 600;
// Where a silent run's window lives: off every screen, whatever the size
// its DPI gives it (at 1000 % scaling 9000 x 6000 pixels).
constexpr int kSilentPosition = -30000;

// The state a run starts from, made before anything else of the run: the
// debug console first, so that every later log line reaches it.
InstallState startState() {
  openDebugConsole();
  InstallState state;
  state.testEnvironment = readTestEnvironmentFlag();
  // Before the download manager makes the run's first HTTP clients.
  CHttpClient::globalInit();
  return state;
}

}  // namespace

InstallSession::InstallSession(const SetupOptions& options,
                               std::function<void(int)> exit)
    : options_(options), state_(startState()) {
  downloads_.setEvents(installDeployEvents());
  const InstallerIdentity identity = readInstallerIdentity();
  state_.productId = identity.productId;
  state_.nameTag2 = identity.nameTag2;
  state_.nameTag3 = identity.nameTag3;
  state_.nameTag4 = identity.nameTag4;
  state_.nameTag5 = identity.nameTag5;
  state_.idDefaulted = identity.idDefaulted;
  state_.chosenFolder = options_.installFolder();
  window_ = new CMainWnd(state_, options_.silent(), *this);
  controller_.emplace(state_, *window_, downloads_, options_, std::move(exit));
}

InstallSession::~InstallSession() = default;

ProgressReading InstallSession::progress() {
  return installProgress(downloads_, controller_->finishing());
}

bool InstallSession::openWindow(const std::string& title) {
  const uint32_t style = uikit::kWsVisible | uikit::kWsOverlappedWindow;
  if (options_.silent()) {
    if (window_->create(nullptr, title, style, 0, kSilentPosition,
                        kSilentPosition, uikit::kUseDefault,
                        uikit::kUseDefault) == nullptr)
      return false;
    window_->showWindow(false);
    return true;
  }
  if (window_->create(nullptr, title, style, 0, 0, 0, kWindowWidth,
                      kWindowHeight) == nullptr)
    return false;
  window_->centerWindow();
  window_->showWindow(true);
  return true;
}

void InstallSession::fetchSetupDictionary(InstallState& state) {
  korvel::fetchSetupDictionary(state);
}

void InstallSession::initTelemetry(bool testEnvironment,
                                   const std::string& productId) {
  korvel::initTelemetry(testEnvironment, productId, kInstallerVersion);
}

void InstallSession::reportStart() {
  korvel::reportStart();
}

void InstallSession::reportInstallClick() {
  korvel::reportInstallClick();
}

void InstallSession::reportProgressMilestone(int32_t milestone,
                                             uint32_t intervalMs) {
  korvel::reportProgressMilestone(milestone, intervalMs);
}

void InstallSession::reportWindowClose(int32_t lastAction, int32_t percent) {
  korvel::reportWindowClose(lastAction, percent);
}

void InstallSession::shutDownProductAtStart() {
  korvel::shutDownProductAtStart();
}

bool InstallSession::shutDownProductBeforeInstall(CMainWnd& window) {
  MainWndPrompts prompts(window);
  return korvel::shutDownProductBeforeInstall(prompts);
}

void InstallSession::openWebPage(const std::string& url) {
  platform::shellOpen(kOpenVerb.str(), url, platform::kShowMaximized);
}

bool InstallSession::programFilesFolder(std::string* path) {
  *path = platform::knownFolderPath(platform::KnownFolder::kProgramFiles);
  return !path->empty();
}

bool InstallSession::browseForFolder(const std::string& title,
                                     std::string* path) {
  const platform::FolderChoice choice = platform::browseForFolder(title);
  if (!choice.chosen)
    return false;
  *path = choice.path;
  return true;
}

void InstallSession::startInstall(bool confirmed) {
  controller_->startInstall(confirmed);
}

void InstallSession::launchProduct() {
  controller_->launchProduct();
}

int32_t InstallSession::progressBytes() {
  return downloads_.progressBytes();
}

int32_t InstallSession::totalBytes() {
  return downloads_.totalBytes();
}

int64_t InstallSession::arrivedBytes() {
  return downloads_.arrivedBytes();
}

int64_t InstallSession::downloadedBytes() {
  return downloads_.downloadedBytes();
}

uint32_t InstallSession::tickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace korvel
