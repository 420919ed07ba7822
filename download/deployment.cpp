#include "download/deployment.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "common/file_util.h"
#include "common/log.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "download/extract_7z.h"
#include "download/md5.h"
#include "download/safe_path.h"
#include "download/signing.h"
#include "download/stage_timer.h"
#include "platform/file_system.h"
#include "platform/text_codec.h"

namespace korvel {

namespace {

constexpr auto kExtractFailedLog =
    KORVEL_SCRAMBLE_FORMAT("#### file %s extract_7z failed\n");
constexpr auto kMd5ErrorLog =
    KORVEL_SCRAMBLE_FORMAT("#### file %s MD5 error %s - %s\n");
constexpr auto kNotFoundLog = KORVEL_SCRAMBLE_FORMAT("#### file %s not fond\n");
constexpr auto kReplaceFailedLog = KORVEL_SCRAMBLE_FORMAT(
    "#### file %s could not replace the installed one\n");
constexpr auto kInPlaceLog = KORVEL_SCRAMBLE_FORMAT("file %s is in place\n");
constexpr auto kCacheRefusedLog = KORVEL_SCRAMBLE_FORMAT(
    "file %s from the cached package failed; fetching it again\n");
constexpr auto kSha256ErrorLog =
    KORVEL_SCRAMBLE_FORMAT("#### file %s package SHA-256 error %s - %s\n");
constexpr auto kSha256RefetchLog = KORVEL_SCRAMBLE_FORMAT(
    "file %s: the package's SHA-256 is not the published one; fetching it "
    "again\n");
constexpr auto kDamageSetAsideLog = KORVEL_SCRAMBLE_FORMAT(
    "#### file %s: source %s set aside: %s; going on from %s at byte 0\n");
constexpr auto kThroughLinkLog = KORVEL_SCRAMBLE_FORMAT(
    "#### file %s refused: it passes through the link %s\n");
constexpr auto kNotWholeLog = KORVEL_SCRAMBLE_FORMAT(
    "#### file %s not placed: its package has entries that were refused or "
    "not written\n");
constexpr auto kTemporarySuffix = KORVEL_SCRAMBLE(".tmp");

std::string fileNameOf(const std::string& relativePath) {
  return platform::wideToAnsi(
      fileNamePart(ansiToWide(relativePath.data(), relativePath.size())));
}

int noProgress(const wchar_t*, int) {
  return 0;
}

// What makes two items' targets one file, for the order of their
// deployment: separators and ASCII case do not count. (Double-byte names
// that differ only there are taken as one: they are then only deployed one
// after the other.)
std::string targetKey(const std::string& relativePath) {
  return asciiLower(replaceAll(relativePath, "/", "\\"));
}

}  // namespace

Deployment::Deployment(const std::vector<DownloadEntry>& entries,
                       CDownloadPool& pool,
                       BufferShelf& shelf,
                       PackageCache& cache)
    : entries_(entries), pool_(pool), shelf_(shelf), cache_(cache) {}

void Deployment::startRun() {
  extractTimeMs_.store(0);
  md5TimeMs_.store(0);
  sha256TimeMs_.store(0);
  deployedBytes_.store(0);
  downloadedBefore_.store(0);
  refetch_.clear();
  deployedFiles_.store(0);
  transaction_ = nullptr;
}

void Deployment::plan() {
  std::vector<uint64_t> sizes;
  std::vector<std::string> targets;
  sizes.reserve(entries_.size());
  targets.reserve(entries_.size());
  for (const DownloadEntry& entry : entries_) {
    sizes.push_back(static_cast<uint64_t>(std::max<int64_t>(entry.size, 0)));
    targets.push_back(targetKey(entry.relativePath));
  }
  results_.clear();
  queue_.reset(sizes, targets);
  prepared_.assign(entries_.size(), Prepared());
  inPlace_.assign(entries_.size(), false);
  // Every package is kept until the deployment starts.
  pool_.setHoldLimit(0);
}

void Deployment::arrived(size_t index) {
  const DownloadResult& result = results_[index];
  queue_.arrived(index, result.ok && !result.skipped);
}

void Deployment::findInPlace(const std::string& deployDir,
                             std::vector<size_t>* ahead) {
  const StageTimer timer;
  for (size_t index = 0; index < entries_.size() && !isCancelled(cancel_);
       ++index) {
    // Files open in manifest order: those below the count are on their way.
    if (ahead == nullptr && index < pool_.openedFiles())
      continue;
    const DownloadEntry& entry = entries_[index];
    // An empty digest (a file that cannot be read) never matches. A missing
    // file is passed over before any walk.
    if (entry.md5.empty() || !fileExists(deployDir + entry.relativePath))
      continue;
    // A file reached through a link, or a link itself, is not in place: it
    // is fetched, and then refused as any write through a link.
    const platform::HeldFolder folder(
        deployDir, platform::folderOfRelative(entry.relativePath), false);
    const std::string name = platform::nameOfRelative(entry.relativePath);
    if (!folder.held() || folder.isLink(name) ||
        fileMd5(folder.entryPath(name)) != entry.md5)
      continue;
    if (ahead != nullptr)
      ahead->push_back(index);
    else
      pool_.skipFile(index);
  }
  md5TimeMs_.fetch_add(timer.elapsedMs());
}

void Deployment::deploy(const std::string& deployDir, DeployEvents& events) {
  pool_.setHoldLimit(kDeployHoldLimit);
  // A stop ends the turns and the workers' waits (at once when it came
  // already).
  Cancellation::Subscription stop;
  if (cancel_ != nullptr)
    stop = cancel_->onCancel([this] { queue_.stop(); });
  queue_.open();
  std::vector<std::thread> workers = startWorkers(deployDir);
  // Without a worker, the committer prepares each package in its turn.
  const bool prepareHere = workers.empty();
  size_t index = 0;
  for (; index < entries_.size(); ++index) {
    const DeployQueue::Turn turn = queue_.waitForTurn(index, prepareHere);
    if (turn == DeployQueue::Turn::kStopped)
      break;
    if (turn == DeployQueue::Turn::kTake)
      prepare(deployDir, index);
    // The stop falls between two files: none is committed after it.
    if (isCancelled(cancel_))
      break;
    commit(deployDir, index, true, events);
    queue_.committed(index);
  }
  queue_.close();
  for (std::thread& worker : workers)
    worker.join();
  if (index < entries_.size())
    removeUncommitted(deployDir, index);
}

void Deployment::removeUncommitted(const std::string& deployDir, size_t first) {
  // Every worker has ended: this thread owns every item.
  for (size_t index = first; index < entries_.size(); ++index) {
    if (!prepared_[index].unpacked)
      continue;
    static_cast<void>(platform::removeFileBelow(
        deployDir, entries_[index].relativePath + kTemporarySuffix.str(),
        nullptr));
    prepared_[index] = Prepared();
  }
}

std::vector<std::thread> Deployment::startWorkers(
    const std::string& deployDir) {
  std::vector<std::thread> workers;
  for (int i = 0; i < workerCount(); ++i) {
    try {
      workers.emplace_back([this, &deployDir] {
        size_t index;
        while ((index = queue_.takeNext()) != DeployQueue::kNone)
          prepare(deployDir, index);
      });
    } catch (const std::system_error&) {
      break;  // the ones running share the packages
    }
  }
  return workers;
}

int Deployment::workerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::max(1, std::min(kMaxDeployWorkers, static_cast<int>(cores)));
}

void Deployment::refetch(const std::string& deployDir, DeployEvents& events) {
  if (refetch_.empty())
    return;
  pool_.setFileDone(nullptr);
  pool_.setHoldLimit(0);
  // A package fetched again is asked of the sources the first try left;
  // one whose bytes differ again goes round once more only when that set
  // another server aside, so the rounds end with the item's servers.
  while (!refetch_.empty()) {
    std::vector<size_t> round;
    round.swap(refetch_);
    for (size_t index : round) {
      // The failed package no longer counts as downloaded; the pool's count
      // starts afresh with its new download.
      downloadedBefore_.fetch_add(pool_.takeDownloadedBytes() -
                                  std::max<int64_t>(entries_[index].size, 0));
      std::vector<DownloadResult> fetched;
      pool_.run({entries_[index]}, fetched);
      results_[index] = std::move(fetched.front());
      if (results_[index].ok)
        prepare(deployDir, index);
      commit(deployDir, index, false, events);
    }
  }
  downloadedBefore_.fetch_add(pool_.takeDownloadedBytes());
}

void Deployment::prepare(const std::string& deployDir, size_t index) {
  DownloadResult& result = results_[index];
  Prepared& found = prepared_[index];
  // The package is unpacked only into a folder reached from the install
  // folder without passing through a link, held while it is unpacked and
  // read back.
  const platform::HeldFolder folder(
      deployDir, platform::folderOfRelative(result.relativePath), true);
  const std::string name = platform::nameOfRelative(result.relativePath);
  const std::string temporary = folder.entryPath(name + kTemporarySuffix.str());
  // A whole file from the network was digested as it arrived; the others
  // (joined from ranges, from the cache) are digested here, once.
  if (!result.sha256.empty()) {
    found.sha256 = result.sha256;
  } else {
    const StageTimer timer;
    found.sha256 = sha256Hex(std::string_view(
        reinterpret_cast<const char*>(result.data.data()), result.data.size()));
    sha256TimeMs_.fetch_add(timer.elapsedMs());
  }
  found.published = found.sha256 == entries_[index].sha256;
  // Unpacking logs as it goes; its lines wait for the commit, which writes
  // them in manifest order.
  LogCapture capture;
  // Bytes that are not the published ones never reach the 7z reader.
  if (found.published && folder.held() && !journalUnpacking(index)) {
    found.unjournaled = true;
  } else if (found.published && folder.held()) {
    found.whole = unpack(result.data, folder.entryPath(name), temporary);
    found.unpacked = fileExists(temporary);
  } else if (found.published &&
             folder.walk() == platform::FolderWalk::kThroughLink) {
    found.refusedAt = folder.stoppedAt();
  }
  // A package that did not unpack whole is not put in place: its digest
  // would decide nothing.
  if (found.unpacked && found.whole) {
    const StageTimer timer;
    found.digest = fileMd5(temporary);
    md5TimeMs_.fetch_add(timer.elapsedMs());
  }
  found.bytes = static_cast<int32_t>(result.data.size());
  found.log = capture.take();
  // The archive is done with; its memory can hold a package still to come.
  shelf_.giveBack(result.data);
  pool_.releaseHeld(entries_[index].size);
  queue_.prepared(index);
}

bool Deployment::journalUnpacking(size_t index) {
  if (transaction_ == nullptr)
    return true;
  const DownloadResult& result = results_[index];
  const std::string& relative = result.relativePath;
  if (!transaction_->noteStage(relative))
    return false;
  // A package normally holds its file's temporary alone; anything else in
  // it lands beside the file, and must come back out on a rollback too.
  const std::string folder = platform::folderOfRelative(relative);
  const std::wstring temporary =
      ansiToWide(platform::nameOfRelative(relative).data(),
                 platform::nameOfRelative(relative).size()) +
      ansiToWide(kTemporarySuffix.str().data(), kTemporarySuffix.str().size());
  for (const ArchiveEntryPath& entry :
       archiveEntryPaths(result.data.data(), result.data.size())) {
    if (!entry.folder && entry.path == temporary)
      continue;
    const std::string path = platform::wideToAnsi(entry.path);
    const std::string below =
        folder.empty() ? path : folder + platform::kPathSeparator + path;
    const bool noted =
        entry.folder
            ? transaction_->noteFolders(below)
            : transaction_->noteFolders(platform::folderOfRelative(below)) &&
                  transaction_->keepBeforeWrite(below);
    if (!noted)
      return false;
  }
  return true;
}

bool Deployment::unpack(const std::vector<uint8_t>& package,
                        const std::string& target,
                        const std::string& temporary) {
  const std::wstring folder(
      folderPart(ansiToWide(target.data(), target.size())));
  // A temporary file left by an earlier run must not pass for this run's.
  platform::removeFile(temporary);
  const StageTimer timer;
  // extract_7z logs its own failures. Both its result and the file the
  // package should have produced decide: a damaged package may leave a
  // partial file, which the digest refuses, and one with an entry that was
  // refused (it would land outside the folder, Windows cannot keep its
  // name) or not written is a package that is not in place, even when
  // its target came out whole.
  const int unpacked =
      extract_7z(package.data(), static_cast<int32_t>(package.size()),
                 folder.c_str(), noProgress, cancel_);
  extractTimeMs_.fetch_add(timer.elapsedMs());
  return unpacked == 0;
}

void Deployment::commit(const std::string& deployDir,
                        size_t index,
                        bool mayRefetch,
                        DeployEvents& events) {
  const DownloadResult& result = results_[index];
  if (!result.ok) {
    std::string sources;
    for (const std::string& source : result.sourcesTried)
      sources += (sources.empty() ? "" : ",") + source;
    events.reportDownloadFailed(fileNameOf(result.relativePath), sources);
    return;
  }
  const std::string target = deployDir + result.relativePath;
  if (result.skipped) {
    // Found in place with the manifest's digest: counted as installed.
    logLine(kInPlaceLog, target.c_str());
    countInPlace(index, static_cast<int32_t>(entries_[index].size));
    return;
  }
  Prepared& found = prepared_[index];
  writeLogText(found.log);
  if (!found.published) {
    refuseBytes(index, target, mayRefetch);
    found = Prepared();
    return;
  }
  // An empty digest means the file could not be read back; it must not
  // pass for a match with a manifest whose digest is empty too.
  const bool passed = found.unpacked && found.whole && !found.digest.empty() &&
                      found.digest == result.md5;
  // A refusal for a link on the way is no fault of the package.
  if (passed || !found.refusedAt.empty() ||
      !noteRefusal(deployDir, index, mayRefetch))
    place(deployDir, index, passed);
  found = Prepared();
}

bool Deployment::noteRefusal(const std::string& deployDir,
                             size_t index,
                             bool mayRefetch) {
  // A package whose file fails is of no use in the cache.
  cache_.forget(entries_[index]);
  if (!mayRefetch || !results_[index].fromCache)
    return false;
  const std::string& relative = results_[index].relativePath;
  static_cast<void>(platform::removeFileBelow(
      deployDir, relative + kTemporarySuffix.str(), nullptr));
  logLine(kCacheRefusedLog, (deployDir + relative).c_str());
  refetch_.push_back(index);
  return true;
}

void Deployment::refuseBytes(size_t index,
                             const std::string& target,
                             bool mayRefetch) {
  const DownloadEntry& entry = entries_[index];
  cache_.forget(entry);
  // The servers that delivered the bytes are set aside where the item has
  // others: it is fetched again from the next one.
  PackageSources& sources = pool_.sources();
  const std::vector<std::string> aside =
      sources.setAsideForDamage(entry, results_[index].servedBy);
  const bool moved = !aside.empty();
  std::string next;
  PackageSources::Cursor cursor;
  if (moved && sources.next(entry, &cursor, &next)) {
    for (const std::string& server : aside)
      logLine(kDamageSetAsideLog, entry.url.c_str(), server.c_str(),
              sources.whyAside(server).c_str(),
              PackageSources::serverOf(next).c_str());
  }
  if (mayRefetch || moved) {
    logLine(kSha256RefetchLog, target.c_str());
    refetch_.push_back(index);
    return;
  }
  logLine(kSha256ErrorLog, target.c_str(), prepared_[index].sha256.c_str(),
          entry.sha256.c_str());
  if (!fileExists(target))
    logLine(kNotFoundLog, target.c_str());
}

void Deployment::place(const std::string& deployDir,
                       size_t index,
                       bool passed) {
  const Prepared& found = prepared_[index];
  const std::string& relative = results_[index].relativePath;
  const std::string target = deployDir + relative;
  // The swap happens in the folder as it is now, held again, and replaces
  // whatever entry is at the target (a link too) as itself.
  const platform::HeldFolder folder(
      deployDir, platform::folderOfRelative(relative), false);
  const std::string name = platform::nameOfRelative(relative);
  const std::string temporary = name + kTemporarySuffix.str();
  if (!found.refusedAt.empty() ||
      folder.walk() == platform::FolderWalk::kThroughLink) {
    logLine(kThroughLinkLog, target.c_str(),
            (found.refusedAt.empty() ? folder.stoppedAt() : found.refusedAt)
                .c_str());
  } else if (found.unjournaled) {
    // The journal's refusal is logged already.
  } else if (!found.unpacked) {
    logLine(kExtractFailedLog, target.c_str());
  } else if (!found.whole) {
    static_cast<void>(folder.removeEntry(temporary, nullptr));
    logLine(kNotWholeLog, target.c_str());
  } else if (passed) {
    // An upgrade keeps the file it replaces until the whole is in place.
    if ((transaction_ == nullptr || transaction_->keepBeforeWrite(relative)) &&
        folder.renameEntry(temporary, name)) {
      countInPlace(index, found.bytes);
    } else {
      static_cast<void>(folder.removeEntry(temporary, nullptr));
      logLine(kReplaceFailedLog, target.c_str());
    }
  } else {
    static_cast<void>(folder.removeEntry(temporary, nullptr));
    logLine(kMd5ErrorLog, target.c_str(), found.digest.c_str(),
            results_[index].md5.c_str());
  }
  if (!folder.held() || !fileExists(folder.entryPath(name)))
    logLine(kNotFoundLog, target.c_str());
}

void Deployment::countInPlace(size_t index, int32_t bytes) {
  deployedBytes_.fetch_add(bytes);
  deployedFiles_.fetch_add(1);
  inPlace_[index] = true;
}

std::vector<size_t> Deployment::itemsInPlace() const {
  std::vector<size_t> items;
  for (size_t index = 0; index < inPlace_.size() && index < entries_.size();
       ++index) {
    if (inPlace_[index])
      items.push_back(index);
  }
  return items;
}

}  // namespace korvel
