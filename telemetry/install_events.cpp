#include "telemetry/install_events.h"

#include <chrono>
#include <limits>

#include "common/scrambled_text.h"
#include "telemetry/event_posting.h"
#include "telemetry/properties_node.h"

namespace korvel {

namespace {

// Event names.
constexpr auto kStartEvent = KORVEL_SCRAMBLE("installer_start");
constexpr auto kInstallClickEvent = KORVEL_SCRAMBLE("installer_install_click");
constexpr auto kProgressMilestoneEvent = KORVEL_SCRAMBLE("installer_progress");
constexpr auto kDownloadFailedEvent =
    KORVEL_SCRAMBLE("installer_download_fail");
constexpr auto kDeployTimesEvent = KORVEL_SCRAMBLE("installer_deploy_times");
constexpr auto kInstallFailureEvent = KORVEL_SCRAMBLE("installer_fail");
constexpr auto kInstallFinishedEvent = KORVEL_SCRAMBLE("installer_finish");
constexpr auto kWindowCloseEvent = KORVEL_SCRAMBLE("installer_window_close");
constexpr auto kUninstallEvent = KORVEL_SCRAMBLE("installer_uninstall");

// Property keys. The finish and window-closed events share the percentage
// key.
constexpr auto kMilestoneKey = KORVEL_SCRAMBLE("progress_milestone");
constexpr auto kElapsedKey = KORVEL_SCRAMBLE("elapsed_ms");
constexpr auto kFileNameKey = KORVEL_SCRAMBLE("file_name");
constexpr auto kSourcesKey = KORVEL_SCRAMBLE("sources");
constexpr auto kDownloadTimeKey = KORVEL_SCRAMBLE("download_time_ms");
constexpr auto kExtractTimeKey = KORVEL_SCRAMBLE("extract_time_ms");
constexpr auto kMd5TimeKey = KORVEL_SCRAMBLE("md5_time_ms");
constexpr auto kErrorTextKey = KORVEL_SCRAMBLE("error_text");
constexpr auto kNetworkErrorKey = KORVEL_SCRAMBLE("network_error");
constexpr auto kTrustFailureKey = KORVEL_SCRAMBLE("trust_failure");
constexpr auto kPercentKey = KORVEL_SCRAMBLE("percent");
constexpr auto kLastActionKey = KORVEL_SCRAMBLE("last_action");
constexpr auto kRemovedFilesKey = KORVEL_SCRAMBLE("removed_files");
constexpr auto kCompleteKey = KORVEL_SCRAMBLE("complete");

constexpr auto kFailurePrefix = KORVEL_SCRAMBLE("install failed err:");
// Follows the code of a failure that was a stop of the run.
constexpr auto kCancelledSuffix = KORVEL_SCRAMBLE(" cancelled");

// In percent. Together with the starting value of nextMilestone_ it gives 10, 20, 30 and so on.
constexpr int kMilestoneStep = 10;

// The deployment's seam, answered with the install events.
class InstallDeployEvents : public DeployEvents {
 public:
  void reportDownloadFailed(const std::string& fileName,
                            const std::string& sources) override {
    try {
      korvel::reportDownloadFailed(fileName, sources);
    } catch (...) {
      // The deployment goes on whatever telemetry does.
    }
  }
  void reportDeployTimes(int downloadMs, int extractMs, int md5Ms) override {
    try {
      korvel::reportDeployTimes(downloadMs, extractMs, md5Ms);
    } catch (...) {
    }
  }
};

}  // namespace

// Truncates and does not cap: 33 of 200 bytes gives 16, 995 of 1000 gives 99, and progress beyond
// the total gives more than 100.
int installPercentage(uint64_t progressBytes, uint64_t totalBytes) {
  if (totalBytes == 0)
    return 0;
  // Exact integer arithmetic: in single precision a finished download of a
  // few GiB (6000000000 of 6000000000 bytes, say) comes out as 99.
  if (progressBytes <= std::numeric_limits<uint64_t>::max() / 100)
    return static_cast<int>(progressBytes * 100 / totalBytes);
  // Reached only above 184467440737095516 progress bytes, where multiplying by 100 would wrap
  // around in 64 bits.
  return static_cast<int>(static_cast<long double>(progressBytes) * 100 /
                          static_cast<long double>(totalBytes));
}

void reportStart() {
  postEvent(kStartEvent.str(), analytics::PropertiesNode(), false);
}

void reportInstallClick() {
  postEvent(kInstallClickEvent.str(), analytics::PropertiesNode(), false);
}

void reportProgressMilestone(int milestone, int64_t elapsedMs) {
  analytics::PropertiesNode properties;
  properties.setInteger(kMilestoneKey.str(), milestone);
  properties.setInteger(kElapsedKey.str(), elapsedMs);
  postEvent(kProgressMilestoneEvent.str(), properties, false);
}

void reportDownloadFailed(const std::string& fileName,
                          const std::string& sources) {
  analytics::PropertiesNode properties;
  properties.setText(kFileNameKey.str(), fileName);
  if (!sources.empty())
    properties.setText(kSourcesKey.str(), sources);
  postEvent(kDownloadFailedEvent.str(), properties, false);
}

void reportDeployTimes(int64_t downloadTimeMs,
                       int64_t extractTimeMs,
                       int64_t md5TimeMs) {
  analytics::PropertiesNode properties;
  properties.setInteger(kDownloadTimeKey.str(), downloadTimeMs);
  properties.setInteger(kExtractTimeKey.str(), extractTimeMs);
  properties.setInteger(kMd5TimeKey.str(), md5TimeMs);
  postEvent(kDeployTimesEvent.str(), properties, false);
}

void reportInstallFailure(int code,
                          bool networkError,
                          const std::string& reason) {
  analytics::PropertiesNode properties;
  properties.setText(kErrorTextKey.str(),
                     kFailurePrefix.str() + std::to_string(code));
  properties.setFlag(kNetworkErrorKey.str(), networkError);
  // Without a reason the key is left out of the event altogether instead of being sent with an
  // empty text.
  if (!reason.empty())
    properties.setText(kTrustFailureKey.str(), reason);
  postEvent(kInstallFailureEvent.str(), properties, false);
}

void reportInstallCancelled(int code) {
  analytics::PropertiesNode properties;
  properties.setText(
      kErrorTextKey.str(),
      kFailurePrefix.str() + std::to_string(code) + kCancelledSuffix.str());
  properties.setFlag(kNetworkErrorKey.str(), false);
  postEvent(kInstallFailureEvent.str(), properties, false);
}

void reportInstallFinished(uint64_t progressBytes, uint64_t totalBytes) {
  analytics::PropertiesNode properties;
  // Derived from the byte counts here, whereas reportWindowClose() sends the percentage its caller
  // hands it under the same key.
  properties.setInteger(kPercentKey.str(),
                        installPercentage(progressBytes, totalBytes));
  postEvent(kInstallFinishedEvent.str(), properties, true);
}

void reportUninstall(int removedFiles, bool complete) {
  analytics::PropertiesNode properties;
  properties.setInteger(kRemovedFilesKey.str(), removedFiles);
  properties.setFlag(kCompleteKey.str(), complete);
  postEvent(kUninstallEvent.str(), properties, true);
}

void reportWindowClose(int lastAction, int percent) {
  analytics::PropertiesNode properties;
  properties.setInteger(kLastActionKey.str(), lastAction);
  properties.setInteger(kPercentKey.str(), percent);
  postEvent(kWindowCloseEvent.str(), properties, true);
}

// Reports at most one milestone per call, even after a jump. If the first calls all come with 35
// percent, they report 10, 20 and 30 in turn, and then nothing is due until 40. When it returns
// false, the outputs and the stored state are left unchanged.
bool ProgressMilestones::tick(int percentage,
                              uint32_t nowTick,
                              int* milestone,
                              int64_t* elapsedMs) {
  if (percentage < nextMilestone_)
    return false;
  // Unsigned subtraction: right across the 32-bit wrap of the tick count.
  const uint32_t elapsed =
      lastMilestoneTick_ != 0 ? nowTick - lastMilestoneTick_ : 0;
  lastMilestoneTick_ = nowTick;
  *milestone = nextMilestone_;
  *elapsedMs = elapsed;
  // Advances one step instead of jumping to the current percentage, so passed milestones are
  // caught up on later ticks. After 100 the next one is 110, which a percentage of at most 100
  // never reaches.
  nextMilestone_ += kMilestoneStep;
  return true;
}

DeployEvents* installDeployEvents() {
  // A function-local static is initialised once even when threads race for it. The object is never
  // deleted, so the pointer handed out stays valid during process exit.
  static InstallDeployEvents* const events = new InstallDeployEvents();
  return events;
}

}  // namespace korvel
