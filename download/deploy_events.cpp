#include "download/deploy_events.h"

#include "common/log.h"
#include "common/scrambled_text.h"

namespace korvel {

namespace {

constexpr auto kDownloadFailedEventLog =
    KORVEL_SCRAMBLE_FORMAT("event download failed: %s, from %s\n");
constexpr auto kDeployTimesEventLog = KORVEL_SCRAMBLE_FORMAT(
    "event deploy times: download %d, extract %d, md5 %d\n");

}  // namespace

void DeployEvents::reportDownloadFailed(const std::string& fileName,
                                        const std::string& sources) {
  logLine(kDownloadFailedEventLog, fileName.c_str(), sources.c_str());
}

void DeployEvents::reportDeployTimes(int downloadMs, int extractMs, int md5Ms) {
  logLine(kDeployTimesEventLog, downloadMs, extractMs, md5Ms);
}

DeployEvents* loggingDeployEvents() {
  static DeployEvents events;
  return &events;
}

}  // namespace korvel
