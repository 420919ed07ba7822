// The install events that the download and deployment pipeline sends: a
// package file that could not be downloaded, and the times of the three
// stages. The telemetry layer, which stands beside this one, supplies the
// real events through an implementation of this interface; until it is set
// the pipeline uses one that only writes a log line.

#ifndef DOWNLOAD_DEPLOY_EVENTS_H_
#define DOWNLOAD_DEPLOY_EVENTS_H_

#include <string>

namespace korvel {

class DeployEvents {
 public:
  virtual ~DeployEvents() = default;

  // A package file's download failed and the file is skipped; `fileName` is
  // the file name part of its relative path, `sources` the sources that
  // were asked for it, comma-separated in the order they were asked (the
  // servers of its addresses, and "source folder"). Called on the install
  // worker thread; must not throw.
  virtual void reportDownloadFailed(const std::string& fileName,
                                    const std::string& sources);

  // The deployment has ended: whole milliseconds of the download step, of
  // all unpacking and of all digest computations. Called on the install
  // worker thread; must not throw.
  virtual void reportDeployTimes(int downloadMs, int extractMs, int md5Ms);
};

// The events that only log; what the pipeline uses until others are set.
DeployEvents* loggingDeployEvents();

}  // namespace korvel

#endif  // DOWNLOAD_DEPLOY_EVENTS_H_
