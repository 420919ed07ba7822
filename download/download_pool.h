// The parallel download of a package. Every package file, or every range of
// a large file when the pool is chunked, is one transfer job in a queue;
// a bounded set of worker threads, each with one client that it keeps (and
// whose connection it reuses) for all its jobs, takes the jobs in manifest
// order. So at most maxTransfers transfers are in flight for the whole run,
// files and ranges together, and no thread exists only to wait for a turn.
// At most maxThreads files are open at once; a worker opens the next file
// only when no open file has a range left to fetch, so files complete one
// after another. A file's ranges after the first are fetched once the first
// range's answer has shown that the server honours ranges; a server (or
// proxy) that ignores them answers the first range with the whole file,
// which is then taken as the file, and no other range of it is asked for.
// Each file is held once: its ranges are written into their places in the
// file's buffer, and a file is kept only when it has exactly the manifest's
// size. downloadedBytes counts the bytes of completed files for the
// wizard's progress display.
//
// Threads and locks: run() starts the workers and joins them before it
// returns. Until a file is judged, only the pool's workers write its
// result, each range's job into its own place of the buffer; from its
// FileDone on, it is the caller's. currentLock_ says which run is in
// progress (skipFile, openedFiles, setHoldLimit and releaseHeld take it from
// any thread, and then the run's lock); the run's lock guards the state of
// its files and is held while FileDone runs and while a buffer is lent from
// the shelf or given back; the run's buffer lock is held while a file's
// buffer is made. Where these stand among the other locks of a download
// run: download_manager.h.

#ifndef DOWNLOAD_DOWNLOAD_POOL_H_
#define DOWNLOAD_DOWNLOAD_POOL_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "download/buffer_shelf.h"
#include "download/download_types.h"
#include "download/package_cache.h"

namespace korvel {

// Most transfers in flight at once during a pool run (build setting
// KORVEL_MAX_TRANSFERS, 16 unless the build says otherwise).
#ifndef KORVEL_MAX_TRANSFERS
#define KORVEL_MAX_TRANSFERS 16
#endif
inline constexpr int kMaxTransfers = KORVEL_MAX_TRANSFERS;

class CDownloadPool {
 public:
  // Whether files larger than kChunkSize are fetched in parallel ranges
  // (false at first).
  void setChunked(bool on) { chunked_ = on; }
  bool chunked() const { return chunked_; }

  // Most files open at once; a negative value means no limit, and 0 counts
  // as 1 (one file at a time) so that a run always ends. -1 at first.
  void setMaxThreads(int32_t count) { maxThreads_ = count; }
  int32_t maxThreads() const { return maxThreads_; }

  // Most transfers in flight at once, files and ranges together: the
  // number of worker threads a run may start. Values below 1 count as 1.
  // kMaxTransfers at first.
  void setMaxTransfers(int count) { maxTransfers_ = count; }
  int maxTransfers() const { return maxTransfers_; }

  // Where file buffers come from and go back to: a file as it opens takes
  // a kept buffer that fits, and a failed file gives its buffer back. The
  // pool tells the shelf the bytes of the files it has not opened yet.
  // Null (at first): every buffer is made afresh and freed.
  void setShelf(BufferShelf* shelf) { shelf_ = shelf; }

  // Where packages and ranges are kept across runs: a file or range the
  // cache holds is taken from it instead of the network (the file's result
  // then says fromCache), and one that arrives whole from the network is
  // written into it before its file is judged. Null (at first): no cache.
  void setCache(PackageCache* cache) { cache_ = cache; }

  // Called once per file as soon as it is judged, with its index, on a
  // worker thread and under the pool's lock: its result (ok, data) is
  // final and the pool no longer touches it. Keep it short, and never call
  // into the pool from it. Empty at first.
  using FileDone = std::function<void(size_t index)>;
  void setFileDone(FileDone done) { fileDone_ = std::move(done); }

  // Most bytes of files held at once: opened, and not failed or released
  // (releaseHeld). A file opens only while the files held leave room for
  // its size, or when none is held, so a file larger than the limit still
  // goes. 0 (at first): no limit. Any thread, also during a run; a run
  // waiting for room goes on at once when the limit rises.
  void setHoldLimit(int64_t bytes);

  // Marks file `index` of the current run as not to be fetched (its target
  // was found in place; run() takes such files of its own): when its turn
  // comes it completes at once, ok and skipped, with no data, counted as
  // downloaded. False when no run is in progress or the file has already
  // been opened; it is then fetched as usual. Any thread.
  bool skipFile(size_t index);

  // How many files of the current run have been opened (files open in
  // manifest order, so every index below this one); 0 outside a run.
  size_t openedFiles();

  // The user of a completed file has let its memory go: its `bytes` (the
  // entry's size) no longer count as held. Any thread, during a run.
  void releaseHeld(int64_t bytes);

  // Downloads every entry and returns when all workers have ended. results
  // is replaced by one fresh result per entry (results[i] for entries[i]);
  // a result's ok says whether its data is the whole file. A failed file
  // does not stop the others; a failed range, or one whose answer is not
  // its length, ends its file, whose ranges not yet started are then not
  // fetched. Logs "begin download %s" per file as it opens (in manifest
  // order), "Chunk %lld-%lld failed after retries" for the first failed
  // range of a file, per failed file "#### file %s failed: %s" (the
  // address and why: the status, the bytes received and expected, libcurl's
  // account of a failure, the range that went wrong) and then "#### file
  // down load failed %s", and "%s: %lld bytes from the cache" per file
  // that took any from it. One run at a time.
  // The entries whose indices are in `skipped` are not fetched (as with
  // skipFile).
  void run(const std::vector<DownloadEntry>& entries,
           std::vector<DownloadResult>& results,
           const std::vector<size_t>& skipped = {});

  // Sum of the sizes of the files of the current (or last) run that
  // completed with the right size. Safe to read from any thread.
  int64_t downloadedBytes() const { return downloadedBytes_.load(); }

  // Returns downloadedBytes() and sets it to 0 in one step.
  int64_t takeDownloadedBytes() { return downloadedBytes_.exchange(0); }

  // Bytes of packages that have arrived, counted as they arrive, for the
  // progress display: over the network (also those of attempts that failed
  // or started over), from the cache, and the sizes of files found in
  // place. Counts over every run since resetArrivedBytes (the download and
  // the packages fetched again after it). Safe to read from any thread.
  int64_t arrivedBytes() const { return arrivedBytes_.load(); }
  void resetArrivedBytes() { arrivedBytes_.store(0); }

 private:
  class Run;

  bool chunked_ = false;
  int32_t maxThreads_ = -1;
  int maxTransfers_ = kMaxTransfers;
  BufferShelf* shelf_ = nullptr;
  PackageCache* cache_ = nullptr;
  FileDone fileDone_;

  // Wakes the current run's workers (after the hold limit or the held
  // bytes changed).
  void wakeRun();

  std::atomic<int64_t> holdLimit_{0};
  std::atomic<int64_t> heldBytes_{0};
  std::mutex currentLock_;
  Run* current_ = nullptr;  // the run in progress, under currentLock_
  std::atomic<int64_t> downloadedBytes_{0};
  std::atomic<int64_t> arrivedBytes_{0};
};

}  // namespace korvel

#endif  // DOWNLOAD_DOWNLOAD_POOL_H_
