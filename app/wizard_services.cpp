/*
 * Carries the wizard window's requests to the code that does the work: functions of the korvel
 * namespace, platform calls and the download manager's counters. The state that matters here is
 * the install controller, which startInstall and launchProduct share: whichever runs first builds
 * it, and later calls reuse it. An exit function therefore has to be stored before either of them
 * runs, because it is handed over only when the controller is built.
 */
#include "app/wizard_services.h"

#include <chrono>
#include <utility>

#include "common/scrambled_text.h"
#include "download/download_manager.h"
#include "download/http_client.h"
#include "install/installer_identity.h"
#include "install/setup_dictionary.h"
#include "install/setup_options.h"
#include "platform/shell.h"
#include "telemetry/event_posting.h"
#include "telemetry/install_events.h"
#include "ui/main_wnd.h"
#include "ui/main_wnd_prompts.h"
#include "ui/running_instance.h"

namespace korvel {

namespace {

constexpr auto kOpenVerb = KORVEL_SCRAMBLE("open");

}  // namespace

WizardServices::WizardServices(CDownloadManager& downloads,
                               const SetupOptions& options)
    : downloads_(downloads), options_(options) {}

WizardServices::~WizardServices() = default;

void WizardServices::initNetworking() {
  CHttpClient::globalInit();
}

void WizardServices::fetchSetupDictionary(InstallState& state) {
  // The qualifier is needed: unqualified, the name would find this member first and the call would
  // recurse without end.
  korvel::fetchSetupDictionary(state);
}

void WizardServices::initTelemetry(bool testEnvironment,
                                   const std::string& productId) {
  korvel::initTelemetry(testEnvironment, productId, kInstallerVersion);
}

void WizardServices::reportStart() {
  korvel::reportStart();
}

void WizardServices::reportInstallClick() {
  korvel::reportInstallClick();
}

void WizardServices::reportProgressMilestone(int32_t milestone,
                                             uint32_t intervalMs) {
  korvel::reportProgressMilestone(milestone, intervalMs);
}

void WizardServices::reportWindowClose(int32_t lastAction, int32_t percent) {
  // The event carries the percentage of the download counters, the same
  // figure the window computed.
  (void)percent;
  korvel::reportWindowClose(lastAction,
                            static_cast<uint64_t>(downloads_.progressBytes()),
                            static_cast<uint64_t>(downloads_.totalBytes()));
}

void WizardServices::shutDownProductAtStart() {
  korvel::shutDownProductAtStart();
}

bool WizardServices::shutDownProductBeforeInstall(CMainWnd& window) {
  MainWndPrompts prompts(window);
  return korvel::shutDownProductBeforeInstall(prompts);
}

void WizardServices::openWebPage(const std::string& url) {
  platform::shellOpen(kOpenVerb.str(), url, platform::kShowMaximized);
}

bool WizardServices::programFilesFolder(std::string* path) {
  *path = platform::knownFolderPath(platform::KnownFolder::kProgramFiles);
  // An empty result counts as failure, but *path has already been overwritten by then;
  // browseForFolder leaves it alone when nothing was chosen.
  return !path->empty();
}

bool WizardServices::browseForFolder(const std::string& title,
                                     std::string* path) {
  const platform::FolderChoice choice = platform::browseForFolder(title);
  if (!choice.chosen)
    return false;
  *path = choice.path;
  return true;
}

void WizardServices::setExitFunction(std::function<void(int)> exit) {
  exit_ = std::move(exit);
}

InstallController& WizardServices::controllerFor(CMainWnd& window) {
  // The controller is built with the window of the first call; a different window passed later
  // does not change it.
  if (!controller_) {
    controller_ = std::make_unique<InstallController>(window.state(), window,
                                                      downloads_, options_);
    // An empty function is not passed on, so without a replacement the controller keeps the exit
    // behaviour it was built with.
    if (exit_)
      controller_->setExitFunction(exit_);
  }
  return *controller_;
}

void WizardServices::startInstall(CMainWnd& window, bool confirmed) {
  controllerFor(window).startInstall(confirmed);
}

void WizardServices::launchProduct(CMainWnd& window) {
  controllerFor(window).launchProduct();
}

int32_t WizardServices::progressBytes() {
  return downloads_.progressBytes();
}

int32_t WizardServices::totalBytes() {
  return downloads_.totalBytes();
}

uint32_t WizardServices::tickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // The cast keeps the low 32 bits, so the count wraps after about 49.7 days. Unsigned subtraction
  // still gives the right interval across one wrap: from 4294967290 to 5 is 11 ms.
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace korvel
