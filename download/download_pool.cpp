#include "download/download_pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/format.h"
#include "common/log.h"
#include "common/scrambled_text.h"
#include "download/http_client.h"

namespace korvel {

namespace {

constexpr auto kBeginDownloadLog =
    KORVEL_SCRAMBLE_FORMAT("begin download %s\n");
constexpr auto kFileFailedLog =
    KORVEL_SCRAMBLE_FORMAT("#### file down load failed %s\n");
constexpr auto kFailureReasonLog =
    KORVEL_SCRAMBLE_FORMAT("#### file %s failed: %s\n");
constexpr auto kRangeFailureText =
    KORVEL_SCRAMBLE_FORMAT("range %lld-%lld: %s");
constexpr auto kWrongSizeText =
    KORVEL_SCRAMBLE_FORMAT("%lld bytes received, %lld expected");
constexpr auto kOutOfMemoryText = KORVEL_SCRAMBLE("out of memory");
constexpr auto kFromCacheLog =
    KORVEL_SCRAMBLE_FORMAT("%s: %lld bytes from the cache\n");

}  // namespace

// The state of one pool run, shared by its workers under one lock.
class CDownloadPool::Run {
 public:
  Run(CDownloadPool& pool,
      const std::vector<DownloadEntry>& entries,
      std::vector<DownloadResult>& results)
      : pool_(pool), entries_(entries), results_(results) {
    files_.resize(entries.size());
    fileLimit_ = pool.maxThreads_ == 0 ? 1 : pool.maxThreads_;
    for (size_t i = 0; i < entries.size(); ++i)
      unopenedBytes_ += static_cast<uint64_t>(roomOf(i));
    if (pool_.shelf_ != nullptr)
      pool_.shelf_->setWanted(unopenedBytes_);
  }

  // How many workers can ever be busy at once: no more than the transfer
  // limit, the number of jobs, and what the file limit lets through.
  size_t usefulWorkers() const {
    size_t jobs = 0;
    size_t widest = 0;
    for (const DownloadEntry& entry : entries_) {
      const size_t count = jobsOf(entry);
      jobs += count;
      widest = std::max(widest, count);
    }
    size_t workers =
        std::min(jobs, static_cast<size_t>(std::max(pool_.maxTransfers_, 1)));
    if (fileLimit_ > 0)
      workers = std::min(workers, static_cast<size_t>(fileLimit_) * widest);
    return workers;
  }

  // Marks a file not opened yet as skipped; false once it is open.
  bool skip(size_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    if (index >= files_.size() || index < nextFile_)
      return false;
    files_[index].skipped = true;
    changed_.notify_all();
    return true;
  }

  size_t opened() {
    std::lock_guard<std::mutex> guard(lock_);
    return nextFile_;
  }

  // Lets waiting workers look again.
  void wake() {
    { std::lock_guard<std::mutex> guard(lock_); }
    changed_.notify_all();
  }

  // Takes jobs until none is left. Each worker keeps one client, so the
  // connection of one transfer serves the next.
  void work() {
    std::unique_ptr<CHttpClient> client;
    for (;;) {
      Job job;
      if (!take(&job))
        return;
      Fetched fetched;
      try {
        if (!client) {
          client = std::make_unique<CHttpClient>();
          client->countArrivals(&pool_.arrivedBytes_);
        }
        fetched = job.range < 0 ? fetchWhole(*client, job.file)
                                : fetchRange(*client, job);
      } catch (...) {
        // Out of memory on the way: the job fails; a new client is made
        // for the next one.
        fetched = Fetched();
        fetched.failure = kOutOfMemoryText.str();
        client.reset();
      }
      finish(job, fetched);
    }
  }

 private:
  // One transfer: a whole file (range -1) or one range of a file.
  struct Job {
    size_t file = 0;
    int range = -1;
  };

  // What a job brought: whether its transfer completed, how many of its
  // bytes the cache gave, and why its last attempt did not bring what it
  // asked for (empty when it did).
  struct Fetched {
    bool completed = false;
    int64_t fromCache = 0;
    std::string failure;
  };

  struct FileState {
    bool open = false;
    std::vector<ChunkJob> ranges;  // empty: fetched whole
    size_t nextRange = 0;
    size_t running = 0;   // its jobs in flight
    bool failed = false;  // a job of it failed
    bool done = false;
    bool skipped = false;     // found in place: not to be fetched
    int64_t cachedBytes = 0;  // bytes its jobs took from the cache
    // Ranges after the first are asked for only once the first has shown
    // that the server honours ranges (or came from the cache). A server
    // that ignores them answers the first with the whole file, which is
    // then taken as the file: it is sent once, not once per range.
    bool rangesReleased = false;
    // Why the file failed, from its first job that went wrong; the log
    // line before the failure line.
    std::string why;
  };

  size_t jobsOf(const DownloadEntry& entry) const {
    return pool_.chunked_ && entry.size > kChunkSize
               ? static_cast<size_t>((entry.size + kChunkSize - 1) / kChunkSize)
               : 1;
  }

  bool inRanges(size_t index) const {
    return pool_.chunked_ && entries_[index].size > kChunkSize;
  }

  // The next job, in manifest order: a range of the earliest open file
  // that has one left, else the next file when the file limit allows it
  // and no open file's ranges wait for its first answer. Waits while jobs
  // are running that may free a file slot or release ranges. False when
  // every job has been handed out.
  bool take(Job* job) {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      while (nextFile_ < entries_.size() && files_[nextFile_].skipped)
        completeSkipped(nextFile_++);
      bool rangesWaiting = false;
      for (size_t index : openFiles_) {
        FileState& file = files_[index];
        if (file.nextRange >= file.ranges.size())
          continue;
        if (!file.rangesReleased) {
          rangesWaiting = true;
          continue;
        }
        job->file = index;
        job->range = static_cast<int>(file.nextRange++);
        ++file.running;
        return true;
      }
      if (!rangesWaiting && nextFile_ < entries_.size() &&
          (fileLimit_ < 0 ||
           openFiles_.size() < static_cast<size_t>(fileLimit_)) &&
          roomFor(nextFile_)) {
        const size_t index = nextFile_++;
        FileState& file = files_[index];
        file.open = true;
        openFiles_.push_back(index);
        logLine(kBeginDownloadLog, entries_[index].url.c_str());
        lendBuffer(index);
        ++file.running;
        job->file = index;
        job->range = -1;
        if (inRanges(index)) {
          openRanges(index);
          job->range = static_cast<int>(file.nextRange++);
        }
        return true;
      }
      if (nextFile_ == entries_.size() && allHandedOut())
        return false;
      changed_.wait(guard);
    }
  }

  bool allHandedOut() const {
    for (size_t index : openFiles_) {
      const FileState& file = files_[index];
      if (file.nextRange < file.ranges.size())
        return false;
    }
    return true;
  }

  // Whether the hold limit lets file `index` open.
  bool roomFor(size_t index) const {
    const int64_t limit = pool_.holdLimit_.load();
    const int64_t held = pool_.heldBytes_.load();
    return limit <= 0 || held <= 0 ||
           held + std::max<int64_t>(entries_[index].size, 0) <= limit;
  }

  // The memory a file's download takes: the whole-file answer's room (one
  // byte more than the file) or the ranges' buffer.
  int64_t roomOf(size_t index) const {
    const int64_t size = std::max<int64_t>(entries_[index].size, 0);
    return inRanges(index) ? size : size + 1;
  }

  // Gives an opening file a kept buffer that fits it, then tells the shelf
  // what the files after it still need. Called under the lock.
  void lendBuffer(size_t index) {
    pool_.heldBytes_.fetch_add(std::max<int64_t>(entries_[index].size, 0));
    const int64_t room = roomOf(index);
    unopenedBytes_ -= static_cast<uint64_t>(room);
    BufferShelf* shelf = pool_.shelf_;
    if (shelf == nullptr)
      return;
    if (room >= static_cast<int64_t>(BufferShelf::kSmallestKept) &&
        static_cast<uint64_t>(room) <= SIZE_MAX)
      shelf->lend(results_[index].data, static_cast<size_t>(room));
    shelf->setWanted(unopenedBytes_);
  }

  // Plans the ranges of a file; its buffer is made by the first range that
  // delivers (fileBuffer), so a missing file costs no memory. The first
  // range releases the others when its answer honours the range, or takes
  // an answer with the whole file as the file while the others wait.
  // Called under the lock.
  void openRanges(size_t index) {
    FileState& file = files_[index];
    file.ranges = korvel::planRanges(entries_[index].size);
    file.rangesReleased = false;
    for (ChunkJob& range : file.ranges) {
      const int64_t start = range.start;
      range.makeTarget = [this, index, start]() -> uint8_t* {
        std::lock_guard<std::mutex> guard(bufferLock_);
        uint8_t* buffer =
            fileBuffer(results_[index].data, entries_[index].size);
        return buffer != nullptr ? buffer + start : nullptr;
      };
    }
    if (file.ranges.empty())
      return;
    ChunkJob& first = file.ranges.front();
    first.honoured = [this, index] { releaseRanges(index); };
    first.fileSize = entries_[index].size;
    first.takeWholeFile = [this, index]() -> uint8_t* {
      {
        // Once the other ranges may run, the buffer is theirs too.
        std::lock_guard<std::mutex> guard(lock_);
        if (files_[index].rangesReleased)
          return nullptr;
      }
      std::lock_guard<std::mutex> guard(bufferLock_);
      return fileBuffer(results_[index].data, entries_[index].size);
    };
  }

  // Lets the ranges of file `index` after the first be taken.
  void releaseRanges(size_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    FileState& file = files_[index];
    if (file.rangesReleased)
      return;
    file.rangesReleased = true;
    changed_.notify_all();
  }

  // A whole file, from the cache when it holds it, else from the network
  // and then into the cache. Only this job touches the file's result.
  Fetched fetchWhole(CHttpClient& client, size_t index) {
    const DownloadEntry& entry = entries_[index];
    DownloadResult& result = results_[index];
    PackageCache* cache = pool_.cache_;
    if (cache != nullptr && cache->loadWhole(entry, result.data)) {
      pool_.arrivedBytes_.fetch_add(entry.size);
      return Fetched{true, entry.size, std::string()};
    }
    Fetched fetched;
    fetched.completed = client.downloadWhole(entry, result, kDownloadAttempts);
    fetched.failure = client.lastFailure();
    if (cache != nullptr && fetched.completed &&
        static_cast<int64_t>(result.data.size()) == entry.size)
      cache->store(entry, -1, result.data.data(), entry.size);
    return fetched;
  }

  // A range of a file, from the cache or from the network and then into
  // the cache. Its place in the file's buffer is made only when bytes are
  // at hand, from either.
  Fetched fetchRange(CHttpClient& client, const Job& job) {
    ChunkJob* range;
    {
      std::lock_guard<std::mutex> guard(lock_);
      range = &files_[job.file].ranges[static_cast<size_t>(job.range)];
    }
    const DownloadEntry& entry = entries_[job.file];
    const int64_t length = range->end - range->start + 1;
    PackageCache* cache = pool_.cache_;
    if (cache != nullptr && cache->hasRange(entry, range->start, length)) {
      uint8_t* place = range->makeTarget();
      if (place != nullptr &&
          cache->loadRange(entry, range->start, length, place)) {
        range->received = length;
        range->ok = true;
        // Nothing is known of the server yet; the other ranges go.
        releaseRanges(job.file);
        pool_.arrivedBytes_.fetch_add(length);
        return Fetched{true, length, std::string()};
      }
    }
    Fetched fetched;
    fetched.completed =
        client.downloadRange(entry.url, *range, kDownloadAttempts);
    fetched.failure = client.lastFailure();
    if (cache != nullptr && fetched.completed && range->wholeFile) {
      // The whole file, in its buffer from the first byte; no other job
      // of the file runs.
      cache->store(entry, -1, results_[job.file].data.data(), entry.size);
    } else if (cache != nullptr && fetched.completed &&
               range->received == length) {
      // The buffer exists now: this gives the range's place in it.
      const uint8_t* place = range->makeTarget();
      if (place != nullptr)
        cache->store(entry, range->start, place, length);
    }
    return fetched;
  }

  // Records the end of a job; the file's last job judges the file.
  void finish(const Job& job, const Fetched& fetched) {
    const bool completed = fetched.completed;
    std::lock_guard<std::mutex> guard(lock_);
    FileState& file = files_[job.file];
    --file.running;
    file.cachedBytes += fetched.fromCache;
    if (job.range < 0) {
      file.failed = !completed;
      if (file.why.empty())
        file.why = fetched.failure;
    } else {
      const ChunkJob& range = file.ranges[static_cast<size_t>(job.range)];
      const bool filled =
          range.wholeFile || range.received == range.end - range.start + 1;
      if (!completed || !filled) {
        // The file fails; its ranges not yet started are not fetched.
        file.failed = file.failed || !completed;
        file.nextRange = file.ranges.size();
        if (file.why.empty()) {
          file.why = formatText(
              kRangeFailureText, static_cast<long long>(range.start),
              static_cast<long long>(range.end), fetched.failure.c_str());
        }
      } else if (range.wholeFile) {
        // The first range brought the whole file: nothing else to fetch.
        file.nextRange = file.ranges.size();
      }
    }
    closeIfDone(job.file);
    changed_.notify_all();
  }

  // Completes a skipped file without a transfer. Called under the lock.
  void completeSkipped(size_t index) {
    DownloadResult& result = results_[index];
    result.ok = true;
    result.skipped = true;
    releaseMemory(result.data);
    unopenedBytes_ -= static_cast<uint64_t>(roomOf(index));
    files_[index].done = true;
    pool_.downloadedBytes_.fetch_add(
        std::max<int64_t>(entries_[index].size, 0));
    pool_.arrivedBytes_.fetch_add(std::max<int64_t>(entries_[index].size, 0));
    if (pool_.fileDone_)
      pool_.fileDone_(index);
    changed_.notify_all();
  }

  // Judges a file whose jobs have all ended and frees its slot. Called
  // under the lock; judging touches only this file's result.
  void closeIfDone(size_t index) {
    FileState& file = files_[index];
    if (file.done || file.running != 0 || file.nextRange < file.ranges.size())
      return;
    const DownloadEntry& entry = entries_[index];
    DownloadResult& result = results_[index];
    result.relativePath = entry.relativePath;
    result.md5 = entry.md5;
    bool answered = !file.failed;
    if (!file.ranges.empty())
      answered = judgeRanges(file.ranges, result.data);
    // An error answer is never a download, even for an empty file whose
    // size it would match.
    result.ok =
        answered && static_cast<int64_t>(result.data.size()) == entry.size;
    result.fromCache = file.cachedBytes > 0;
    if (result.fromCache)
      logLine(kFromCacheLog, entry.url.c_str(),
              static_cast<long long>(file.cachedBytes));
    if (result.ok) {
      pool_.downloadedBytes_.fetch_add(entry.size);
    } else {
      // Why, from the job that went wrong; else what the size test saw.
      std::string why = file.why;
      if (why.empty()) {
        why = formatText(kWrongSizeText,
                         static_cast<long long>(result.data.size()),
                         static_cast<long long>(entry.size));
      }
      if (pool_.shelf_ != nullptr)
        pool_.shelf_->giveBack(result.data);
      else
        releaseMemory(result.data);
      pool_.heldBytes_.fetch_sub(std::max<int64_t>(entry.size, 0));
      logLine(kFailureReasonLog, entry.url.c_str(), why.c_str());
      logLine(kFileFailedLog, entry.url.c_str());
    }
    std::vector<ChunkJob>().swap(file.ranges);
    file.nextRange = 0;
    file.done = true;
    openFiles_.erase(std::find(openFiles_.begin(), openFiles_.end(), index));
    if (pool_.fileDone_)
      pool_.fileDone_(index);
  }

  CDownloadPool& pool_;
  const std::vector<DownloadEntry>& entries_;
  std::vector<DownloadResult>& results_;
  int32_t fileLimit_ = -1;

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<FileState> files_;
  std::vector<size_t> openFiles_;  // in the order they were opened
  size_t nextFile_ = 0;
  uint64_t unopenedBytes_ = 0;  // sizes of the files not opened yet
  // Held while a file's buffer is made (by the first range that delivers).
  std::mutex bufferLock_;
};

void CDownloadPool::run(const std::vector<DownloadEntry>& entries,
                        std::vector<DownloadResult>& results,
                        const std::vector<size_t>& skipped) {
  downloadedBytes_.store(0);
  results.clear();
  results.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    results[i].relativePath = entries[i].relativePath;
    results[i].md5 = entries[i].md5;
  }

  heldBytes_.store(0);
  Run state(*this, entries, results);
  {
    std::lock_guard<std::mutex> guard(currentLock_);
    current_ = &state;
  }
  for (size_t index : skipped)
    state.skip(index);
  const size_t wanted = state.usefulWorkers();
  std::vector<std::thread> workers;
  workers.reserve(wanted);
  for (size_t i = 0; i < wanted; ++i) {
    try {
      workers.emplace_back([&state] { state.work(); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running share the jobs
    }
  }
  if (workers.empty() && wanted > 0)
    state.work();  // not even one: this thread does every job
  for (std::thread& worker : workers)
    worker.join();
  std::lock_guard<std::mutex> guard(currentLock_);
  current_ = nullptr;
}

bool CDownloadPool::skipFile(size_t index) {
  std::lock_guard<std::mutex> guard(currentLock_);
  return current_ != nullptr && current_->skip(index);
}

size_t CDownloadPool::openedFiles() {
  std::lock_guard<std::mutex> guard(currentLock_);
  return current_ != nullptr ? current_->opened() : 0;
}

void CDownloadPool::setHoldLimit(int64_t bytes) {
  holdLimit_.store(bytes);
  wakeRun();
}

void CDownloadPool::releaseHeld(int64_t bytes) {
  heldBytes_.fetch_sub(std::max<int64_t>(bytes, 0));
  wakeRun();
}

void CDownloadPool::wakeRun() {
  std::lock_guard<std::mutex> guard(currentLock_);
  if (current_ != nullptr)
    current_->wake();
}

}  // namespace korvel
