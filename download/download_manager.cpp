#include "download/download_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <system_error>
#include <thread>

#include "common/build_settings.h"
#include "common/file_util.h"
#include "common/log.h"
#include "common/text.h"
#include "download/extract_7z.h"
#include "download/md5.h"
#include "download/safe_path.h"
#include "platform/file_system.h"
#include "platform/module.h"
#include "platform/text_codec.h"

namespace korvel {

namespace {

constexpr auto kWorkFolderName = KORVEL_SCRAMBLE("KorvelSetup");
constexpr char kCacheFolderName[] = "cache";
constexpr auto kManifestUrlFormat = KORVEL_SCRAMBLE_FORMAT("%s/%s");
constexpr auto kFetchManifestLog =
    KORVEL_SCRAMBLE_FORMAT("download manifest %s from %s\n");
constexpr auto kStatusFinishedLog =
    KORVEL_SCRAMBLE_FORMAT("download manager: status 1, finished\n");
constexpr auto kStatusMalformedLog = KORVEL_SCRAMBLE_FORMAT(
    "download manager: status 3, the manifest is not well-formed\n");
constexpr auto kStatusNotFetchedLog = KORVEL_SCRAMBLE_FORMAT(
    "download manager: status 6, the manifest can't be fetched: %s\n");
constexpr auto kStatusNoSpaceLog = KORVEL_SCRAMBLE_FORMAT(
    "download manager: status 7, %lld bytes needed in %s, %lld free\n");
constexpr auto kDownloadTimeLog =
    KORVEL_SCRAMBLE_FORMAT("=================== download time %d =============== \n");
constexpr auto kExtractTimeLog = KORVEL_SCRAMBLE_FORMAT(
    "=================== extract_7z time %d =============== \n");
constexpr auto kMd5TimeLog =
    KORVEL_SCRAMBLE_FORMAT("=================== md5 time %d =============== \n");
constexpr auto kExtractFailedLog =
    KORVEL_SCRAMBLE_FORMAT("#### file %s extract_7z failed\n");
constexpr auto kMd5ErrorLog =
    KORVEL_SCRAMBLE_FORMAT("#### file %s MD5 error %s - %s\n");
constexpr auto kNotFoundLog = KORVEL_SCRAMBLE_FORMAT("#### file %s not fond\n");
constexpr auto kFolderFailedLog =
    KORVEL_SCRAMBLE_FORMAT("#### folder %s could not be created\n");
constexpr auto kReplaceFailedLog =
    KORVEL_SCRAMBLE_FORMAT("#### file %s could not replace the installed one\n");
constexpr auto kInPlaceLog = KORVEL_SCRAMBLE_FORMAT("file %s is in place\n");
constexpr auto kCacheRefusedLog = KORVEL_SCRAMBLE_FORMAT(
    "file %s from the cached package failed; fetching it again\n");
constexpr auto kTemporarySuffix = KORVEL_SCRAMBLE(".tmp");
// Attempts of the manifest transfer, as for a package.
constexpr int kManifestAttempts = 3;

using Clock = std::chrono::steady_clock;

int elapsedMs(Clock::time_point since) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              Clock::now() - since)
                              .count());
}

std::wstring wide(const std::string& ansi) {
  return ansiToWide(ansi.data(), ansi.size());
}

// Whether an ANSI path ends in a separator, judged on wide text so that the
// second byte of a double-byte character does not count.
bool endsInSeparator(const std::string& path) {
  const std::wstring w = wide(path);
  return !w.empty() &&
         (w.back() == static_cast<wchar_t>(platform::kPathSeparator) ||
          w.back() == L'/');
}

std::string fileNameOf(const std::string& relativePath) {
  return platform::wideToAnsi(fileNamePart(wide(relativePath)));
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

// The work folder: the user's temporary folder followed by the program's
// work sub-folder.
std::string workFolder() {
  return platform::tempFolder() + kWorkFolderName.str() +
         platform::kPathSeparator;
}

}  // namespace

CDownloadManager::CDownloadManager()
    : workDir_(workFolder()),
      cache_(workDir_ + kCacheFolderName + platform::kPathSeparator),
      events_(loggingDeployEvents()) {
  platform::createFolders(workDir_);
}

void CDownloadManager::setEvents(DeployEvents* events) {
  events_ = events != nullptr ? events : loggingDeployEvents();
}

void CDownloadManager::run(StatusCallback callback) {
  statusCallback_ = std::move(callback);
  extractTimeMs_.store(0);
  md5TimeMs_.store(0);
  totalBytes_.store(0);
  deployedBytes_.store(0);
  neededBytes_.store(0);
  downloadedBefore_.store(0);
  refetch_.clear();
  fileCount_.store(0);
  deployedFiles_.store(0);

  std::string body;
  if (!fetchManifest(&body)) {
    reportStatus(kManifestNotFetched, manifestLocalPath().c_str());
    return;
  }
  if (!parseManifest(body)) {
    reportStatus(kManifestMalformed, nullptr);
    return;
  }
  const DownloadSettings settings = fetchDownloadSettings();
  planDeployment();
  // Without a cache folder the packages come from the network alone.
  pool_.setCache(cache_.open() ? &cache_ : nullptr);
  // A folder known already (a silent run) is read before anything is
  // fetched; one handed over later, when the deployment starts, for the
  // files not opened by then.
  std::vector<size_t> inPlace;
  std::string known;
  const bool foundAhead = knownInstallDir(&known);
  if (foundAhead)
    findInPlace(known, &inPlace);
  countNeededBytes(inPlace);
  int64_t freeBytes = -1;
  if (foundAhead && !hasRoomIn(known, &freeBytes)) {
    logLine(kStatusNoSpaceLog, static_cast<long long>(neededBytes()),
            known.c_str(), static_cast<long long>(freeBytes));
    reportStatus(kNotEnoughSpace, nullptr);
    return;
  }
  std::thread downloader = startDownload(settings, inPlace);
  const std::string deployDir = waitForInstallDir(&downloader);
  if (!foundAhead)
    findInPlace(deployDir, nullptr);
  deploy(deployDir);
  if (downloader.joinable())
    downloader.join();
  refetch(deployDir);
  reportStageTimes();
  // What the cache holds is of no more use once everything is in place.
  if (everyFileInPlace())
    cache_.clear();
  reportStatus(kFinished, nullptr);
}

void CDownloadManager::planDeployment() {
  std::vector<uint64_t> sizes;
  std::vector<std::string> targets;
  sizes.reserve(entries_.size());
  targets.reserve(entries_.size());
  for (const DownloadEntry& entry : entries_) {
    sizes.push_back(static_cast<uint64_t>(std::max<int64_t>(entry.size, 0)));
    targets.push_back(targetKey(entry.relativePath));
  }
  deployQueue_.reset(sizes, targets);
  prepared_.assign(entries_.size(), Prepared());
  inPlace_.assign(entries_.size(), false);
  // Every package is kept until the deployment starts.
  pool_.setHoldLimit(0);
}

void CDownloadManager::countNeededBytes(const std::vector<size_t>& inPlace) {
  std::vector<bool> skipped(entries_.size(), false);
  for (size_t index : inPlace)
    skipped[index] = true;
  int64_t sum = 0;
  int64_t largest = 0;
  for (size_t index = 0; index < entries_.size(); ++index) {
    if (skipped[index])
      continue;
    const int64_t size = std::max<int64_t>(entries_[index].size, 0);
    sum += size;
    largest = std::max(largest, size);
  }
  neededBytes_.store(sum + largest);
}

bool CDownloadManager::hasRoomIn(const std::string& folder,
                                 int64_t* freeBytes) const {
  const int64_t available = freeSpaceAt(wide(folder));
  if (freeBytes != nullptr)
    *freeBytes = available;
  return available < 0 || available >= neededBytes();
}

std::thread CDownloadManager::startDownload(const DownloadSettings& settings,
                                            const std::vector<size_t>& inPlace) {
  {
    std::lock_guard<std::mutex> guard(deployDirLock_);
    downloadEnded_ = false;
  }
  try {
    return std::thread([this, settings, inPlace] {
      downloadPackages(settings, inPlace);
      {
        std::lock_guard<std::mutex> guard(deployDirLock_);
        downloadEnded_ = true;
      }
      deployDirChanged_.notify_all();
    });
  } catch (const std::system_error&) {
    // Without a thread for it, the download runs first, as a whole.
    downloadPackages(settings, inPlace);
    return std::thread();
  }
}

std::string CDownloadManager::manifestUrl() const {
  const std::string base = settings::resolveServer(profile::kManifestBaseUrl);
  const std::string name =
      platform::wideToAnsi(fileNamePart(wide(kManifestLocalName.str())));
  return replaceAll(formatText(kManifestUrlFormat, base.c_str(),
                              name.c_str()),
                    "\\", "/");
}

std::string CDownloadManager::manifestLocalPath() const {
  return workDir_ + kManifestLocalName.str();
}

bool CDownloadManager::fetchManifest(std::string* body) {
  const std::string url = manifestUrl();
  logLine(kFetchManifestLog, manifestLocalPath().c_str(),
          url.c_str());
  manifestClient_.reset(url.c_str());
  // An error answer is never read as a manifest: it is "not fetched", like
  // a broken transfer, after the same attempts as a package.
  if (!manifestClient_.getDocument(kManifestAttempts))
    return false;
  *body = manifestClient_.responseBody();
  return true;
}

bool CDownloadManager::parseManifest(const std::string& body) {
  Manifest manifest;
  if (!readManifest(body, &manifest))
    return false;
  manifestRecords_ = std::move(manifest.records);
  folders_ = std::move(manifest.folders);
  totalBytes_.store(manifest.totalBytes);
  fileCount_.store(manifestRecords_.size());
  entries_.clear();
  results_.clear();
  for (const ManifestRecord& record : manifestRecords_)
    entries_.push_back(makeDownloadEntry(record));
  return true;
}

DownloadSettings CDownloadManager::fetchDownloadSettings() {
  const std::string settingsUrl =
      settings::resolveServer(profile::kDownloadServer) + kSettingsPath.str();
  manifestClient_.reset(settingsUrl.c_str());
  // Without a document (a broken transfer or an error answer) the defaults
  // stand.
  if (!manifestClient_.get() || manifestClient_.responseStatus() < 200 ||
      manifestClient_.responseStatus() >= 300)
    return DownloadSettings();
  return readDownloadSettings(manifestClient_.responseBody());
}

void CDownloadManager::downloadPackages(const DownloadSettings& settings,
                                        const std::vector<size_t>& inPlace) {
  const Clock::time_point start = Clock::now();
  pool_.setChunked(settings.chunked);
  pool_.setMaxThreads(settings.maxThreads);
  pool_.setShelf(&shelf_);
  pool_.setFileDone([this](size_t index) {
    const DownloadResult& result = results_[index];
    deployQueue_.arrived(index, result.ok && !result.skipped);
  });
  pool_.run(entries_, results_, inPlace);
  downloadTimeMs_ = elapsedMs(start);
  logLine(kDownloadTimeLog, downloadTimeMs_);
}

bool CDownloadManager::knownInstallDir(std::string* folder) {
  std::lock_guard<std::mutex> lock(deployDirLock_);
  if (!deployDirSet_.load(std::memory_order_acquire))
    return false;
  *folder = deployDir_;
  return true;
}

void CDownloadManager::findInPlace(const std::string& deployDir,
                                   std::vector<size_t>* ahead) {
  const Clock::time_point start = Clock::now();
  for (size_t index = 0; index < entries_.size(); ++index) {
    // Files open in manifest order: those below the count are on their way.
    if (ahead == nullptr && index < pool_.openedFiles())
      continue;
    const DownloadEntry& entry = entries_[index];
    const std::string target = deployDir + entry.relativePath;
    // An empty digest (a file that cannot be read) never matches.
    if (entry.md5.empty() || !fileExists(target) ||
        fileMd5(target) != entry.md5)
      continue;
    if (ahead != nullptr)
      ahead->push_back(index);
    else
      pool_.skipFile(index);
  }
  md5TimeMs_.fetch_add(elapsedMs(start));
}

std::string CDownloadManager::waitForInstallDir(std::thread* downloader) {
  std::unique_lock<std::mutex> lock(deployDirLock_);
  for (;;) {
    deployDirChanged_.wait(lock, [this, downloader] {
      return deployDirSet_.load(std::memory_order_acquire) ||
             (downloadEnded_ && downloader->joinable());
    });
    if (deployDirSet_.load(std::memory_order_acquire))
      return deployDir_;
    // The download has ended before the folder came: its thread is joined
    // now, so that none is left behind if the process ends while waiting.
    lock.unlock();
    downloader->join();
    lock.lock();
  }
}

void CDownloadManager::deploy(const std::string& deployDir) {
  for (const std::string& folder : folders_) {
    const std::string path = deployDir + folder;
    if (!platform::createFolders(path))
      logLine(kFolderFailedLog, path.c_str());
  }

  pool_.setHoldLimit(kDeployHoldLimit);
  deployQueue_.open();
  std::vector<std::thread> workers;
  for (int i = 0; i < deployWorkerCount(); ++i) {
    try {
      workers.emplace_back([this, &deployDir] {
        size_t index;
        while ((index = deployQueue_.takeNext()) != DeployQueue::kNone)
          prepare(deployDir, index);
      });
    } catch (const std::system_error&) {
      break;  // the ones running share the packages
    }
  }
  // Without a worker, the committer prepares each package in its turn.
  const bool prepareHere = workers.empty();
  for (size_t index = 0; index < entries_.size(); ++index) {
    if (deployQueue_.waitForTurn(index, prepareHere) ==
        DeployQueue::Turn::kTake)
      prepare(deployDir, index);
    commit(deployDir, index, true);
    deployQueue_.committed(index);
  }
  deployQueue_.close();
  for (std::thread& worker : workers)
    worker.join();
}

void CDownloadManager::refetch(const std::string& deployDir) {
  if (refetch_.empty())
    return;
  pool_.setFileDone(nullptr);
  pool_.setHoldLimit(0);
  for (size_t index : refetch_) {
    // The failed package no longer counts as downloaded; the pool's count
    // starts afresh with its new download.
    downloadedBefore_.fetch_add(pool_.takeDownloadedBytes() -
                                std::max<int64_t>(entries_[index].size, 0));
    std::vector<DownloadResult> fetched;
    pool_.run({entries_[index]}, fetched);
    results_[index] = std::move(fetched.front());
    if (results_[index].ok)
      prepare(deployDir, index);
    commit(deployDir, index, false);
  }
  downloadedBefore_.fetch_add(pool_.takeDownloadedBytes());
  refetch_.clear();
}

void CDownloadManager::prepare(const std::string& deployDir, size_t index) {
  DownloadResult& result = results_[index];
  Prepared& found = prepared_[index];
  const std::string target = deployDir + result.relativePath;
  const std::string temporary = target + kTemporarySuffix.str();
  const std::wstring folder(folderPart(wide(target)));

  // Unpacking logs as it goes; its lines wait for the commit, which writes
  // them in manifest order.
  LogCapture capture;
  // A temporary file left by an earlier run must not pass for this run's.
  platform::removeFile(temporary);
  Clock::time_point start = Clock::now();
  // The file the package should have produced decides, not the result:
  // extract_7z logs its own failures; a damaged package may leave a
  // partial file, which the digest refuses, and one that fails on an extra
  // entry may still hold the whole target.
  const int unpacked =
      extract_7z(result.data.data(), static_cast<int32_t>(result.data.size()),
                 folder.c_str(), noProgress);
  static_cast<void>(unpacked);
  extractTimeMs_.fetch_add(elapsedMs(start));

  found.unpacked = fileExists(temporary);
  if (found.unpacked) {
    start = Clock::now();
    found.digest = fileMd5(temporary);
    md5TimeMs_.fetch_add(elapsedMs(start));
  }
  found.bytes = static_cast<int32_t>(result.data.size());
  found.log = capture.take();
  // The archive is done with; its memory can hold a package still to come.
  shelf_.giveBack(result.data);
  pool_.releaseHeld(entries_[index].size);
  deployQueue_.prepared(index);
}

void CDownloadManager::commit(const std::string& deployDir,
                              size_t index,
                              bool mayRefetch) {
  const DownloadResult& result = results_[index];
  if (!result.ok) {
    events_->reportDownloadFailed(fileNameOf(result.relativePath));
    return;
  }
  const std::string target = deployDir + result.relativePath;
  if (result.skipped) {
    // Found in place with the manifest's digest: counted as installed.
    logLine(kInPlaceLog, target.c_str());
    deployedBytes_.fetch_add(static_cast<int32_t>(entries_[index].size));
    deployedFiles_.fetch_add(1);
    inPlace_[index] = true;
    return;
  }
  Prepared& found = prepared_[index];
  writeLogText(found.log);
  const std::string temporary = target + kTemporarySuffix.str();
  // An empty digest means the file could not be read back; it must not
  // pass for a match with a manifest whose digest is empty too.
  const bool passed =
      found.unpacked && !found.digest.empty() && found.digest == result.md5;
  if (!passed) {
    // A package whose file fails is of no use in the cache.
    cache_.forget(entries_[index]);
    if (mayRefetch && result.fromCache) {
      platform::removeFile(temporary);
      logLine(kCacheRefusedLog, target.c_str());
      refetch_.push_back(index);
      found = Prepared();
      return;
    }
  }
  if (!found.unpacked) {
    logLine(kExtractFailedLog, target.c_str());
  } else if (passed) {
    if (platform::replaceFile(temporary, target)) {
      deployedBytes_.fetch_add(found.bytes);
      deployedFiles_.fetch_add(1);
      inPlace_[index] = true;
    } else {
      platform::removeFile(temporary);
      logLine(kReplaceFailedLog, target.c_str());
    }
  } else {
    platform::removeFile(temporary);
    logLine(kMd5ErrorLog, target.c_str(), found.digest.c_str(),
            result.md5.c_str());
  }
  if (!fileExists(target))
    logLine(kNotFoundLog, target.c_str());
  found = Prepared();
}

std::vector<CDownloadManager::InstalledItem>
CDownloadManager::installedItems() const {
  std::vector<InstalledItem> items;
  for (size_t index = 0; index < inPlace_.size() && index < entries_.size();
       ++index) {
    if (inPlace_[index])
      items.push_back({entries_[index].relativePath, entries_[index].md5});
  }
  return items;
}

void CDownloadManager::reportStageTimes() {
  logLine(kExtractTimeLog, extractTimeMs_.load());
  logLine(kMd5TimeLog, md5TimeMs_.load());
  events_->reportDeployTimes(downloadTimeMs_, extractTimeMs_.load(),
                             md5TimeMs_.load());
}

int CDownloadManager::deployWorkerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::max(1, std::min(kMaxDeployWorkers, static_cast<int>(cores)));
}

void CDownloadManager::reportStatus(int code, const char* path) {
  switch (code) {
    case kFinished:
      logLine(kStatusFinishedLog);
      break;
    case kManifestMalformed:
      logLine(kStatusMalformedLog);
      break;
    case kManifestNotFetched:
      logLine(kStatusNotFetchedLog, path ? path : "");
      break;
  }
  if (statusCallback_)
    statusCallback_(code, path);
}

void CDownloadManager::setInstallDir(const char* folder) {
  std::string dir = folder != nullptr ? std::string(folder) : moduleDir();
  if (!endsInSeparator(dir))
    dir.push_back(platform::kPathSeparator);
  {
    std::lock_guard<std::mutex> guard(deployDirLock_);
    deployDir_ = std::move(dir);
    deployDirSet_.store(true, std::memory_order_release);
  }
  deployDirChanged_.notify_all();
}

void CDownloadManager::downloadFile(const std::string& url,
                                    const std::string& path) {
  fileClient_.reset(url.c_str());
  fileClient_.downloadToFile(path.c_str());
}

int32_t CDownloadManager::progressBytes() const {
  // Halving the sum, not each half: with an odd total, two halves rounded
  // down would stop one byte short of the total even when everything was
  // installed. The sum reaches twice the total only when both do.
  return static_cast<int32_t>((downloadedBefore_.load() +
                               pool_.downloadedBytes() +
                               int64_t{deployedBytes_.load()}) /
                              2);
}

}  // namespace korvel
