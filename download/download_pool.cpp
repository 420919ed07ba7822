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
#include "download/source_folder.h"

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
constexpr auto kFromFolderLog =
    KORVEL_SCRAMBLE_FORMAT("%s: from the source folder, %s\n");
constexpr auto kFolderLacksLog = KORVEL_SCRAMBLE_FORMAT(
    "%s: not in the source folder %s; from the network\n");
constexpr auto kFolderDamagedLog = KORVEL_SCRAMBLE_FORMAT(
    "#### %s: %s in the source folder is not the published package (%s); "
    "from the network\n");
constexpr auto kSetAsideLog = KORVEL_SCRAMBLE_FORMAT(
    "#### file %s: source %s set aside: %s; going on from %s at byte %lld\n");
constexpr auto kWasAsideLog = KORVEL_SCRAMBLE_FORMAT(
    "file %s: source %s was set aside (%s); going on from %s at byte %lld\n");
constexpr auto kLacksFileLog = KORVEL_SCRAMBLE_FORMAT(
    "file %s: source %s answers %s; going on from %s at byte %lld\n");
constexpr auto kFailedHereLog = KORVEL_SCRAMBLE_FORMAT(
    "#### file %s: source %s failed: %s; going on from %s at byte %lld\n");
constexpr auto kEverySourceText =
    KORVEL_SCRAMBLE_FORMAT("every source failed: %s");
constexpr auto kSourceFailureText = KORVEL_SCRAMBLE_FORMAT("%s: %s");

// Adds `name` to `names` unless it is there already.
void addOnce(std::vector<std::string>* names, const std::string& name) {
  if (std::find(names->begin(), names->end(), name) == names->end())
    names->push_back(name);
}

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
          client->setCancellation(pool_.cancel_);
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
  // bytes the cache gave, whether the source folder gave them, why its last
  // attempt did not bring what it asked for (empty when it did), and the
  // sources it asked and those that delivered bytes.
  struct Fetched {
    bool completed = false;
    int64_t fromCache = 0;
    bool fromFolder = false;
    std::string failure;
    std::vector<std::string> tried;
    std::vector<std::string> served;
  };

  struct FileState {
    bool open = false;
    std::vector<ChunkJob> ranges;  // empty: fetched whole
    size_t nextRange = 0;
    size_t running = 0;   // its jobs in flight
    bool failed = false;  // a job of it failed
    bool done = false;
    bool skipped = false;             // found in place: not to be fetched
    int64_t cachedBytes = 0;          // bytes its jobs took from the cache
    bool fromFolder = false;          // the source folder gave it
    std::vector<std::string> tried;   // the sources its jobs asked
    std::vector<std::string> served;  // those that delivered bytes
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
      // A stopped run hands out nothing more.
      if (isCancelled(pool_.cancel_))
        return false;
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

  // A whole file: from the source folder when it holds the package, else
  // from the cache when that does, else from the network and then into the
  // cache. Only this job touches the file's result.
  Fetched fetchWhole(CHttpClient& client, size_t index) {
    const DownloadEntry& entry = entries_[index];
    DownloadResult& result = results_[index];
    Fetched fetched;
    if (fromFolder(index, [&result, &entry] {
          return fileBuffer(result.data, entry.size);
        })) {
      fetched.completed = true;
      fetched.fromFolder = true;
      return fetched;
    }
    if (!pool_.sources_.folder().empty())
      fetched.tried.push_back(PackageSources::folderSourceName());
    PackageCache* cache = pool_.cache_;
    if (cache != nullptr && cache->loadWhole(entry, result.data)) {
      pool_.arrivedBytes_.fetch_add(entry.size);
      fetched.completed = true;
      fetched.fromCache = entry.size;
      return fetched;
    }
    // A buffer lent for the file keeps its memory for the answer.
    result.data.clear();
    fromSources(client, index, nullptr, &fetched);
    if (!fetched.completed)
      releaseMemory(result.data);
    if (cache != nullptr && fetched.completed &&
        static_cast<int64_t>(result.data.size()) == entry.size)
      cache->store(entry, -1, result.data.data(), entry.size);
    return fetched;
  }

  // A range of a file, from the cache or from the network and then into
  // the cache; the first range of a file that the source folder holds takes
  // the whole file from there. Its place in the file's buffer is made only
  // when bytes are at hand, from any of them.
  Fetched fetchRange(CHttpClient& client, const Job& job) {
    ChunkJob* range;
    {
      std::lock_guard<std::mutex> guard(lock_);
      range = &files_[job.file].ranges[static_cast<size_t>(job.range)];
    }
    const DownloadEntry& entry = entries_[job.file];
    const int64_t length = range->end - range->start + 1;
    Fetched fetched;
    if (range->start == 0 && fromFolder(job.file, [this, &job, &entry] {
          std::lock_guard<std::mutex> guard(bufferLock_);
          return fileBuffer(results_[job.file].data, entry.size);
        })) {
      // The whole file is in its buffer: the other ranges wait for this
      // one's answer, and none of them is asked for now.
      range->received = entry.size;
      range->wholeFile = true;
      range->ok = true;
      fetched.completed = true;
      fetched.fromFolder = true;
      return fetched;
    }
    if (range->start == 0 && !pool_.sources_.folder().empty())
      fetched.tried.push_back(PackageSources::folderSourceName());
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
        fetched.completed = true;
        fetched.fromCache = length;
        return fetched;
      }
    }
    fromSources(client, job.file, range, &fetched);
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

  // Reads file `index` from the source folder into the buffer `place`
  // gives; true when the folder held the published package. Logs what the
  // folder lacks or holds damaged.
  bool fromFolder(size_t index, const std::function<uint8_t*()>& place) {
    const SourceFolder& folder = pool_.sources_.folder();
    if (folder.empty())
      return false;
    const DownloadEntry& entry = entries_[index];
    const SourceFolder::Lookup found = folder.readPackage(entry, place);
    switch (found.kind) {
      case SourceFolder::Lookup::kTaken: {
        DownloadResult& result = results_[index];
        result.sha256 = found.sha256;
        pool_.arrivedBytes_.fetch_add(entry.size);
        logLine(kFromFolderLog, entry.url.c_str(), found.path.c_str());
        return true;
      }
      case SourceFolder::Lookup::kMissing:
        logLine(kFolderLacksLog, entry.url.c_str(), folder.path().c_str());
        break;
      case SourceFolder::Lookup::kDamaged:
        logLine(kFolderDamagedLog, entry.url.c_str(), found.path.c_str(),
                found.why.c_str());
        break;
    }
    return false;
  }

  // The bytes a transfer has in hand: a range's in its place, or a whole
  // file's.
  int64_t heldOf(size_t index, const ChunkJob* range) const {
    return range != nullptr ? range->held
                            : static_cast<int64_t>(results_[index].data.size());
  }

  // Fetches the whole file `index` (range null) or `range` of it over the
  // network, from one address of the entry after another (PackageSources):
  // each transfer goes on from the first byte the address before did not
  // bring, a server that failed is set aside, and the next address is asked
  // at once. Sets fetched's completed, failure, tried and served.
  void fromSources(CHttpClient& client,
                   size_t index,
                   ChunkJob* range,
                   Fetched* fetched) {
    const DownloadEntry& entry = entries_[index];
    DownloadResult& result = results_[index];
    PackageSources& sources = pool_.sources_;
    PackageSources::Cursor cursor;
    std::vector<std::pair<std::string, std::string>> failures;
    std::string url;
    bool more = sources.next(entry, &cursor, &url);
    while (more) {
      const std::string server = PackageSources::serverOf(url);
      addOnce(&fetched->tried, server);
      // A transfer retrying on a server that another one has set aside
      // meanwhile stops, and goes on from the next address.
      client.setRetryCheck(
          [&sources, &server] { return sources.keepAsking(server); });
      const int64_t before = heldOf(index, range);
      const bool completed =
          range != nullptr
              ? client.downloadRange(url, *range, kDownloadAttempts)
              : client.downloadWholeFrom(url, entry, result, kDownloadAttempts);
      client.setRetryCheck(nullptr);
      if (range != nullptr && completed)
        range->held = range->received;
      const bool delivered =
          range != nullptr
              ? range->wholeFile ||
                    range->received == range->end - range->start + 1
              : static_cast<int64_t>(result.data.size()) == entry.size;
      if (heldOf(index, range) > before || (completed && delivered))
        addOnce(&fetched->served, server);
      const PackageSources::Verdict verdict =
          PackageSources::judge(client.lastOutcome(), completed && delivered);
      if (verdict == PackageSources::Verdict::kServed) {
        fetched->completed = completed;
        fetched->failure.clear();
        return;
      }
      // Why this address did not bring the bytes, for the log.
      std::string why = client.lastFailure();
      if (why.empty())
        why = client.lastError();
      failures.emplace_back(server, why);
      if (verdict == PackageSources::Verdict::kLocal)
        break;
      if (verdict == PackageSources::Verdict::kWrongBytes) {
        // Bytes that are not the file's: the next address starts over.
        if (range != nullptr) {
          range->held = 0;
          range->wholeFile = false;
        } else {
          result.data.clear();
        }
      }
      const PackageSources::Aside aside =
          verdict == PackageSources::Verdict::kLacksFile
              ? PackageSources::Aside::kKept
              : sources.setAside(entry, server, why);
      more = sources.next(entry, &cursor, &url);
      if (!more)
        break;
      const long long at = static_cast<long long>(
          (range != nullptr ? range->start : 0) + heldOf(index, range));
      const std::string nextServer = PackageSources::serverOf(url);
      if (verdict == PackageSources::Verdict::kLacksFile) {
        logLine(kLacksFileLog, entry.url.c_str(), server.c_str(), why.c_str(),
                nextServer.c_str(), at);
      } else if (aside == PackageSources::Aside::kNow) {
        logLine(kSetAsideLog, entry.url.c_str(), server.c_str(), why.c_str(),
                nextServer.c_str(), at);
      } else if (aside == PackageSources::Aside::kAlready) {
        logLine(kWasAsideLog, entry.url.c_str(), server.c_str(),
                sources.whyAside(server).c_str(), nextServer.c_str(), at);
      } else {
        // Kept as the item's last server, which another address names.
        logLine(kFailedHereLog, entry.url.c_str(), server.c_str(), why.c_str(),
                nextServer.c_str(), at);
      }
    }
    // The file failed here. One address: its own reason, as it always was;
    // several: each with its reason.
    if (failures.size() == 1) {
      fetched->failure = failures.front().second;
    } else if (!failures.empty()) {
      std::string list;
      for (const auto& failure : failures) {
        if (!list.empty())
          list += "; ";
        list += formatText(kSourceFailureText, failure.first.c_str(),
                           failure.second.c_str());
      }
      fetched->failure = formatText(kEverySourceText, list.c_str());
    }
    // Whatever the last answer was, the file or range is not in hand (the
    // bytes of a wrong answer were let go).
    fetched->completed = false;
  }

  // Records the end of a job; the file's last job judges the file.
  void finish(const Job& job, const Fetched& fetched) {
    const bool completed = fetched.completed;
    std::lock_guard<std::mutex> guard(lock_);
    FileState& file = files_[job.file];
    --file.running;
    file.cachedBytes += fetched.fromCache;
    file.fromFolder = file.fromFolder || fetched.fromFolder;
    for (const std::string& name : fetched.tried)
      addOnce(&file.tried, name);
    for (const std::string& name : fetched.served)
      addOnce(&file.served, name);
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
    result.fromFolder = file.fromFolder;
    result.sourcesTried = std::move(file.tried);
    result.servedBy = std::move(file.served);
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
      // A file the stop cut short did not fail: the run ended under it.
      if (!isCancelled(pool_.cancel_)) {
        logLine(kFailureReasonLog, entry.url.c_str(), why.c_str());
        logLine(kFileFailedLog, entry.url.c_str());
      }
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
  // The stop wakes the workers that wait for a job; each then ends.
  Cancellation::Subscription wake;
  if (cancel_ != nullptr)
    wake = cancel_->onCancel([&state] { state.wake(); });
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
