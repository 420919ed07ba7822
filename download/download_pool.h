// The parallel download of a package: one worker thread per package file, at
// most maxThreads files at a time, started in manifest order. Each worker
// fetches its file into memory with a client of its own (in ranges when the
// pool is chunked) and keeps it only when it has exactly the manifest's
// size. downloadedBytes counts the bytes of completed files for the
// wizard's progress display.

#ifndef DOWNLOAD_DOWNLOAD_POOL_H_
#define DOWNLOAD_DOWNLOAD_POOL_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "download/download_types.h"

namespace korvel {

class CDownloadPool {
 public:
  // Whether files larger than kChunkSize are fetched in parallel ranges
  // (false at first).
  void setChunked(bool on) { chunked_ = on; }
  bool chunked() const { return chunked_; }

  // Most files in flight at once; a negative value means no limit, and 0
  // counts as 1 (one file at a time) so that a run always ends. -1 at first.
  void setMaxThreads(int32_t count) { maxThreads_ = count; }
  int32_t maxThreads() const { return maxThreads_; }

  // Downloads every entry and returns when all workers have ended. results
  // is replaced by one fresh result per entry (results[i] for entries[i]);
  // a result's ok says whether its data is the whole file. A failed file
  // does not stop the others. Logs "begin download %s" per file and
  // "#### file down load failed %s" per failed file. One run at a time.
  void run(const std::vector<DownloadEntry>& entries,
           std::vector<DownloadResult>& results);

  // Sum of the sizes of the files of the current (or last) run that
  // completed with the right size. Safe to read from any thread.
  int64_t downloadedBytes() const { return downloadedBytes_.load(); }

 private:
  void fileWorker(const DownloadEntry& entry,
                  DownloadResult* result,
                  std::mutex* lock,
                  std::condition_variable* finished,
                  int* running);

  bool chunked_ = false;
  int32_t maxThreads_ = -1;
  std::atomic<int64_t> downloadedBytes_{0};
};

}  // namespace korvel

#endif  // DOWNLOAD_DOWNLOAD_POOL_H_
