#include "download/deploy_events.h"

#include "common/log.h"
#include "common/scrambled_text.h"

namespace korvel {

namespace {

constexpr auto kDownloadFailedEventLog =
    KORVEL_SCRAMBLE("event download failed: %s\n");
constexpr auto kDeployTimesEventLog =
    KORVEL_SCRAMBLE("event deploy times: download %d, extract %d, md5 %d\n");

}  // namespace

void DeployEvents::reportDownloadFailed(const std::string& fileName) {
  logLine(kDownloadFailedEventLog.reveal().c_str(), fileName.c_str());
}

void DeployEvents::reportDeployTimes(int downloadMs, int extractMs, int md5Ms) {
  logLine(kDeployTimesEventLog.reveal().c_str(), downloadMs, extractMs, md5Ms);
}

DeployEvents* loggingDeployEvents() {
  static DeployEvents events;
  return &events;
}

}  // namespace korvel
