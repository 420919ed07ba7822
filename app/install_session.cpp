#include "app/install_session.h"

#include <chrono>
#include <utility>

#include "common/exit_codes.h"
#include "common/log.h"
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
#include "uikit/window.h"

namespace korvel {

namespace {

constexpr auto kOpenVerb = KORVEL_SCRAMBLE("open");
constexpr auto kStopRequestLog = KORVEL_SCRAMBLE_FORMAT(
    "a stop was requested from outside: the run stops\n");
constexpr auto kRunEndLog = KORVEL_SCRAMBLE_FORMAT("run ended, exit code %d\n");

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
  downloads_.setCancellation(&cancel_);
  downloads_.setSourceFolder(options_.sourceFolder());
  const InstallerIdentity identity = readInstallerIdentity();
  state_.productId = identity.productId;
  state_.nameTag2 = identity.nameTag2;
  state_.nameTag3 = identity.nameTag3;
  state_.nameTag4 = identity.nameTag4;
  state_.nameTag5 = identity.nameTag5;
  state_.idDefaulted = identity.idDefaulted;
  state_.chosenFolder = options_.installFolder();
  window_ = std::make_unique<CMainWnd>(state_, options_.silent(), *this,
                                       CMainWnd::Lifetime::kKeptByCreator);
  if (!exit)
    exit = [this](int code) { endRun(code); };
  controller_.emplace(state_, *window_, downloads_, options_, std::move(exit),
                      &cancel_);
}

InstallSession::~InstallSession() {
  finish(kExitOk);
}

bool InstallSession::watchStopSignals() {
  return stopSignals_.start([this] {
    logLine(kStopRequestLog);
    // A silent run tells the software that stopped it; an interactive one
    // ends as its window's close does.
    stopRun(options_.silent() ? kExitCancelledBySignal : kExitOk);
  });
}

void InstallSession::endRun(int code) {
  std::lock_guard<std::mutex> guard(endLock_);
  if (finished_ || endCode_.has_value())
    return;
  endCode_ = code;
  // The loop runs on the window's thread; before the window exists,
  // openWindow() ends it as soon as it starts.
  if (loopWindow_ != nullptr) {
    uikit::runOnWindowThread(
        loopWindow_, [code] { uikit::postQuitMessage(code); }, false);
  }
}

void InstallSession::stopRun(int code) {
  cancel_.cancel();
  endRun(code);
}

bool InstallSession::endAsked(int* code) {
  std::lock_guard<std::mutex> guard(endLock_);
  if (code != nullptr && endCode_.has_value())
    *code = *endCode_;
  return endCode_.has_value();
}

int InstallSession::finish(int loopCode) {
  {
    std::lock_guard<std::mutex> guard(endLock_);
    if (finished_)
      return finishedCode_;
    finished_ = true;
    finishedCode_ = endCode_.value_or(loopCode);
    loopWindow_ = nullptr;
  }
  cancel_.cancel();
  // The worker may wait for the window's thread, which pumps no more
  // messages: the window goes, and every such wait with it. (Closed by the
  // user, it is gone already.)
  if (window_ != nullptr && window_->getHwnd() != nullptr)
    window_->destroy();
  // The worker joins the download's and the deployment's threads before it
  // ends; then nothing calls the window object any more.
  controller_->joinWorker();
  // What the run posted last (the stop's failure event) goes out within
  // what is left of the wait budget; then the sender ends.
  waitForPendingEvents(kPendingEventsLimitMs);
  endTelemetry();
  // Last, so that a stop request that comes while the run ends is taken
  // (and let pass) rather than ending the process under the flush.
  stopSignals_.stop();
  logLine(kRunEndLog, finishedCode_);
  return finishedCode_;
}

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
  } else {
    if (window_->create(nullptr, title, style, 0, 0, 0, kWindowWidth,
                        kWindowHeight) == nullptr)
      return false;
    window_->centerWindow();
    window_->showWindow(true);
  }
  std::lock_guard<std::mutex> guard(endLock_);
  loopWindow_ = window_->getHwnd();
  // An end asked before the window existed ends the loop that follows.
  if (endCode_.has_value())
    uikit::postQuitMessage(*endCode_);
  return true;
}

void InstallSession::fetchSetupDictionary(InstallState& state) {
  korvel::fetchSetupDictionary(state, &cancel_);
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

void InstallSession::stopInstall() {
  cancel_.cancel();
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
