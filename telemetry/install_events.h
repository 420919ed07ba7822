// The installer's nine analytics events. Each builder fills a property set
// with the event's own properties and posts it (event_posting.h); the
// sending thread adds the common properties. The finish, window-closed and
// uninstall events are waited for: their builders return only after the
// send ended, or once the run's wait budget for analytics is spent
// (event_posting.h).

#ifndef TELEMETRY_INSTALL_EVENTS_H_
#define TELEMETRY_INSTALL_EVENTS_H_

#include <cstdint>
#include <string>

#include "download/deploy_events.h"

namespace korvel {

// The install percentage: progressBytes x 100 / totalBytes, truncated toward
// zero; 0 while totalBytes is 0. The progress display shows the same figure.
int installPercentage(uint64_t progressBytes, uint64_t totalBytes);

// Start of the wizard, right after initTelemetry().
void reportStart();

// The install button was pressed.
void reportInstallClick();

// A progress milestone was reached: `milestone` percent, `elapsedMs` since
// the previous milestone event (0 for the first).
void reportProgressMilestone(int milestone, int64_t elapsedMs);

// A package file failed to download and is skipped; `fileName` is the last
// component of its relative path (UTF-8; a name that is not valid UTF-8 is
// dropped from the event by the client), `sources` the sources asked for
// it, comma-separated in order ("sources"; left out when empty).
void reportDownloadFailed(const std::string& fileName,
                          const std::string& sources);

// The deployment's three stage times in milliseconds.
void reportDeployTimes(int64_t downloadTimeMs,
                       int64_t extractTimeMs,
                       int64_t md5TimeMs);

// The install ended with result `code` other than "finished": the text
// "install failed err:<code>", whether the failure was the network's
// (the manifest could not be fetched) and, when not empty, `reason`: which
// trust check refused the manifest ("bad signature", "expired", ...).
void reportInstallFailure(int code,
                          bool networkError,
                          const std::string& reason = std::string());

// The install was stopped (the window closed, a signal) before every file
// was in place: the failure event of result `code`, its text "install
// failed err:<code> cancelled".
void reportInstallCancelled(int code);

// An uninstall ended: how many of the recorded files it removed and
// whether everything it removes is gone; waits until the event has been
// sent (within the wait budget).
void reportUninstall(int removedFiles, bool complete);

// The install finished; waits until the event has been sent (within the
// wait budget).
void reportInstallFinished(uint64_t progressBytes, uint64_t totalBytes);

// The window is closing at `percent` of the install; waits until the event
// has been sent (within the wait budget).
void reportWindowClose(int lastAction, int percent);

// The deployment's events (a failed package download, the stage times) as
// install events: hand it to CDownloadManager::setEvents() at start-up. It
// lives for the whole process.
DeployEvents* installDeployEvents();

// The progress-milestone rule of the progress timer: one milestone event
// per tick at most, every 10 percent. The wizard window keeps the one of the
// process; touched only by the UI thread.
class ProgressMilestones {
 public:
  // Applies the rule for one tick at the system tick count `nowTick`
  // (milliseconds, low 32 bits). Returns true and gives the milestone and
  // the milliseconds since the previous milestone when an event is due.
  bool tick(int percentage,
            uint32_t nowTick,
            int* milestone,
            int64_t* elapsedMs);

  int nextMilestone() const { return nextMilestone_; }
  uint32_t lastMilestoneTick() const { return lastMilestoneTick_; }

 private:
  int32_t nextMilestone_ = 10;
  uint32_t lastMilestoneTick_ = 0;
};

}  // namespace korvel

#endif  // TELEMETRY_INSTALL_EVENTS_H_
