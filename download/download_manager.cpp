#include "download/download_manager.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/build_settings.h"
#include "common/file_util.h"
#include "common/log.h"
#include "common/text.h"
#include "download/extract_7z.h"
#include "download/layout_writer.h"
#include "download/safe_path.h"
#include "download/signing.h"
#include "download/stage_timer.h"
#include "platform/file_system.h"
#include "platform/folder_probe.h"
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
constexpr auto kStatusUntrustedLog = KORVEL_SCRAMBLE_FORMAT(
    "download manager: status 9, the manifest is refused: %s\n");
constexpr auto kManifestPairAgainLog = KORVEL_SCRAMBLE_FORMAT(
    "download manager: the manifest's signature does not fit it; both are "
    "fetched once more\n");
constexpr auto kStatusCancelledLog = KORVEL_SCRAMBLE_FORMAT(
    "download manager: status 10, the run was stopped\n");
constexpr auto kManifestSerialLog = KORVEL_SCRAMBLE_FORMAT(
    "download manifest signed by a trusted key, serial %llu\n");
constexpr auto kSerialBackLog = KORVEL_SCRAMBLE_FORMAT(
    "#### manifest serial %llu is lower than the installed %llu in %s\n");
constexpr auto kSettingsRefusedLog = KORVEL_SCRAMBLE_FORMAT(
    "#### download settings not used, their signature: %s; the defaults "
    "stand\n");
// The reasons of status 9 that are not the signature's own.
constexpr auto kSerialBackReason = KORVEL_SCRAMBLE("serial goes back");
constexpr auto kNoSha256Reason = KORVEL_SCRAMBLE("no SHA-256 of a package");
constexpr auto kStatusNoSpaceLog = KORVEL_SCRAMBLE_FORMAT(
    "download manager: status 7, %lld bytes needed in %s, %lld free\n");
constexpr auto kStatusNotAFolderLog = KORVEL_SCRAMBLE_FORMAT(
    "download manager: status 11, the install folder %s can't be made: %s "
    "is not a folder\n");
constexpr auto kStatusCannotMakeLog = KORVEL_SCRAMBLE_FORMAT(
    "download manager: status 11, the install folder %s can't be made: %s: "
    "%s\n");
constexpr auto kStatusCannotWriteLog = KORVEL_SCRAMBLE_FORMAT(
    "download manager: status 11, nothing can be written in the install "
    "folder %s: %s\n");
// The start of the name of the file that shows a folder can be written in.
constexpr auto kProbeFilePrefix = KORVEL_SCRAMBLE("korvel_write_probe_");
constexpr auto kDownloadTimeLog = KORVEL_SCRAMBLE_FORMAT(
    "=================== download time %d =============== \n");
constexpr auto kExtractTimeLog = KORVEL_SCRAMBLE_FORMAT(
    "=================== extract_7z time %d =============== \n");
constexpr auto kMd5TimeLog = KORVEL_SCRAMBLE_FORMAT(
    "=================== md5 time %d =============== \n");
constexpr auto kSha256TimeLog = KORVEL_SCRAMBLE_FORMAT(
    "=================== sha256 time %d =============== \n");
constexpr auto kNotWholeLog = KORVEL_SCRAMBLE_FORMAT(
    "#### the upgrade is not whole, %llu of %llu files in place: rolling it "
    "back\n");
constexpr auto kFolderFailedLog =
    KORVEL_SCRAMBLE_FORMAT("#### folder %s could not be created\n");
constexpr auto kFolderRefusedLog = KORVEL_SCRAMBLE_FORMAT(
    "#### folder %s refused: it passes through the link %s\n");
constexpr auto kManifestFromFolderLog =
    KORVEL_SCRAMBLE_FORMAT("download manifest from the source folder, %s\n");
constexpr auto kFolderNoManifestLog = KORVEL_SCRAMBLE_FORMAT(
    "the source folder %s has no download manifest with its signature; it "
    "comes from the network\n");
constexpr auto kFolderManifestRefusedLog = KORVEL_SCRAMBLE_FORMAT(
    "#### the source folder's manifest %s is not used, its signature: %s; it "
    "comes from the network\n");
constexpr auto kFolderSettingsRefusedLog = KORVEL_SCRAMBLE_FORMAT(
    "#### the source folder's download settings %s are not used, their "
    "signature: %s\n");
constexpr auto kLayoutWriteFailedLog =
    KORVEL_SCRAMBLE_FORMAT("#### layout: %s can't be written\n");
constexpr auto kLayoutNoSettingsLog = KORVEL_SCRAMBLE_FORMAT(
    "layout: no signed download settings to keep; an install from it takes "
    "the defaults\n");
constexpr auto kLayoutDoneLog =
    KORVEL_SCRAMBLE_FORMAT("layout %s: %llu of %llu packages\n");
// Attempts of the manifest transfer, as for a package.
constexpr int kManifestAttempts = 3;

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

// The time the signatures' expiry is judged against, in Unix seconds.
int64_t unixNow() {
  return static_cast<int64_t>(std::time(nullptr));
}

// Checks `signature` over `document` for `kind` with the build's keys.
SignatureCheck checkSignature(const std::string& document,
                              const std::string& signature,
                              std::string_view kind) {
  return verifySignature(document, signature, trustedPublicKeys(), kind,
                         unixNow());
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
      deployment_(entries_, pool_, shelf_, cache_),
      events_(loggingDeployEvents()) {
  platform::createFolders(workDir_);
}

void CDownloadManager::setCancellation(const Cancellation* cancel) {
  cancel_ = cancel;
  manifestClient_.setCancellation(cancel);
  fileClient_.setCancellation(cancel);
  pool_.setCancellation(cancel);
  deployment_.setCancellation(cancel);
}

void CDownloadManager::setEvents(DeployEvents* events) {
  events_ = events != nullptr ? events : loggingDeployEvents();
}

void CDownloadManager::run(StatusCallback callback) {
  statusCallback_ = std::move(callback);
  startOver();
  // A folder known from the start (a silent run) that cannot hold the
  // product ends the run before anything is asked of the download server;
  // one that can is put right before anything else, so that even a run
  // whose manifest cannot be had leaves it whole.
  std::string known;
  if (knownInstallDir(&known) && !checkInstallDir(known))
    return;
  if (!known.empty())
    recoverFolder(known);
  Manifest manifest;
  if (!readSignedManifest(true, nullptr, nullptr, &manifest))
    return;
  takeManifest(std::move(manifest));
  const DownloadSettings settings = fetchDownloadSettings(true);
  if (cancelled()) {
    reportStatus(kCancelled, nullptr);
    return;
  }
  deployment_.plan();
  // Without a cache folder the packages come from the network alone.
  pool_.setCache(cache_.open() ? &cache_ : nullptr);
  // A folder known already (a silent run) is read before anything is
  // fetched; one handed over later, when the deployment starts, for the
  // files not opened by then.
  std::vector<size_t> inPlace;
  const bool foundAhead = knownInstallDir(&known);
  if (foundAhead && !checkInstallDir(known))
    return;
  if (foundAhead)
    recoverFolder(known);
  if (foundAhead && !checkSerialFor(known))
    return;
  if (foundAhead)
    deployment_.findInPlace(known, &inPlace);
  countNeededBytes(inPlace);
  if (foundAhead && !checkRoomIn(known)) {
    reportStatus(kNotEnoughSpace, nullptr);
    return;
  }
  std::thread downloader = startDownload(settings, inPlace);
  std::string deployDir;
  if (!waitForInstallDir(&downloader, &deployDir)) {
    // Stopped before the folder came: nothing is deployed, and the
    // download, cut short, is let end.
    if (downloader.joinable())
      downloader.join();
    reportStatus(kCancelled, nullptr);
    return;
  }
  if (!foundAhead && !checkInstallDir(deployDir)) {
    if (downloader.joinable())
      downloader.join();
    return;
  }
  // The wizard's folder, chosen now, is put right before it is read.
  recoverFolder(deployDir);
  if (!foundAhead && !checkSerialFor(deployDir)) {
    // Nothing has been unpacked; what is on its way is let run out and
    // never deployed.
    if (downloader.joinable())
      downloader.join();
    return;
  }
  if (!foundAhead)
    deployment_.findInPlace(deployDir, nullptr);
  beginUpgrade(deployDir);
  // However the deployment ends, also on a way out of it that returns
  // early, an upgrade that is not whole is rolled back.
  struct DeploymentEnd {
    CDownloadManager* manager;
    ~DeploymentEnd() { manager->endDeployment(); }
  } deploymentEnd{this};
  createFolders(deployDir);
  deployment_.deploy(deployDir, *events_);
  if (downloader.joinable())
    downloader.join();
  // A stopped run fetches nothing again, and its stage times say nothing;
  // an upgrade that is not whole is rolled back either way.
  if (!cancelled())
    deployment_.refetch(deployDir, *events_);
  endDeployment();
  if (!cancelled())
    reportStageTimes();
  // What the cache holds is of no more use once everything is in place.
  if (everyFileInPlace())
    cache_.clear();
  reportStatus(kFinished, nullptr);
}

bool CDownloadManager::readSignedManifest(bool fromFolder,
                                          std::string* raw,
                                          std::string* signature,
                                          Manifest* manifest) {
  std::string body;
  std::string signatureText;
  if (!(fromFolder && manifestFromFolder(&body, &signatureText)) &&
      (!fetchManifest(&body) || !fetchManifestSignature(&signatureText))) {
    reportStatus(kManifestNotFetched, manifestLocalPath().c_str());
    return false;
  }
  // The signature comes first: the reader is never given a manifest that
  // nobody trusted has published.
  SignatureCheck check =
      checkSignature(body, signatureText, kManifestSignatureKind);
  // The manifest and its signature are two files: a publish between the
  // two requests leaves a pair in which neither fits the other. The pair
  // as the server has it then is fetched once more; a forged or damaged
  // one fails again. (A folder's pair is taken only when it fits.)
  if (check.failure == SignatureFailure::kBadSignature) {
    logLine(kManifestPairAgainLog);
    if (!fetchManifest(&body) || !fetchManifestSignature(&signatureText)) {
      reportStatus(kManifestNotFetched, manifestLocalPath().c_str());
      return false;
    }
    check = checkSignature(body, signatureText, kManifestSignatureKind);
  }
  if (!acceptManifestSignature(check))
    return false;
  if (raw != nullptr)
    *raw = body;
  if (signature != nullptr)
    *signature = std::move(signatureText);
  // The reader is handed the document, which it lets go of as soon as it
  // has parsed it: a large manifest is not held twice while its items are
  // read (unless the caller keeps its bytes).
  if (!readManifest(std::move(body), manifest)) {
    reportStatus(kManifestMalformed, nullptr);
    return false;
  }
  if (manifest->withoutSha256 > 0) {
    refuseManifest(kNoSha256Reason.str());
    return false;
  }
  return true;
}

void CDownloadManager::runLayout(const std::string& folder,
                                 StatusCallback callback) {
  statusCallback_ = std::move(callback);
  startOver();
  laidOutFiles_ = 0;
  std::string root = folder;
  if (!endsInSeparator(root))
    root.push_back(platform::kPathSeparator);
  // The layout folder is judged as an install folder is, before anything
  // is asked for.
  if (!checkInstallDir(root))
    return;
  // A layout takes the documents from the network: it is made, or made
  // again, from what is published now. The packages it holds already stay.
  std::string body;
  std::string signature;
  Manifest manifest;
  if (!readSignedManifest(false, &body, &signature, &manifest))
    return;
  takeManifest(std::move(manifest));
  const DownloadSettings settings = fetchDownloadSettings(false);
  pool_.sources().setFolder(root);
  // The folder itself keeps what arrived; a cache would hold it twice.
  pool_.setCache(nullptr);
  pool_.setChunked(settings.chunked);
  pool_.setMaxThreads(settings.maxThreads);
  pool_.setShelf(&shelf_);
  // Each package is written as it arrives and its memory serves the next:
  // the download stays at most the hold limit ahead of the writing.
  std::vector<DownloadResult> results;
  LayoutWriter writer(entries_, results, pool_, shelf_, root);
  pool_.setFileDone([&writer](size_t index) { writer.arrived(index); });
  pool_.setHoldLimit(kDeployHoldLimit);
  writer.start();
  const StageTimer timer;
  pool_.run(entries_, results);
  writer.finish();
  writer.refetch();
  downloadTimeMs_ = timer.elapsedMs();
  logLine(kDownloadTimeLog, downloadTimeMs_);
  pool_.setFileDone(nullptr);
  laidOutFiles_ = writer.written();

  // The documents last, the manifest after its signature: until then the
  // folder shows the layout it held before, if any.
  const SourceFolder layout(root);
  const auto place = [&layout](const std::string& relative,
                               const std::string& bytes) {
    const std::string path = layout.documentPath(relative);
    const bool written = !path.empty() &&
                         platform::createFolders(path.substr(
                             0, path.rfind(platform::kPathSeparator))) &&
                         platform::writeFileAtomically(
                             path, path + ".tmp", bytes.data(), bytes.size());
    if (!written)
      logLine(kLayoutWriteFailedLog, path.c_str());
  };
  const std::string settingsPath = kSettingsPath.str().substr(1);
  if (!settingsDocument_.empty()) {
    place(settingsPath + kSignatureSuffix.str(), settingsSignature_);
    place(settingsPath, settingsDocument_);
  } else {
    logLine(kLayoutNoSettingsLog);
  }
  place(kManifestLocalName.str() + kSignatureSuffix.str(), signature);
  place(kManifestLocalName.str(), body);
  logLine(kLayoutDoneLog, root.c_str(),
          static_cast<unsigned long long>(laidOutFiles_),
          static_cast<unsigned long long>(fileCount_.load()));
  reportStatus(kFinished, nullptr);
}

bool CDownloadManager::manifestFromFolder(std::string* body,
                                          std::string* signature) {
  const SourceFolder& folder = pool_.sources().folder();
  if (folder.empty())
    return false;
  const std::string name = kManifestLocalName.str();
  std::string text;
  std::string signatureText;
  if (!folder.readDocument(name, &text) ||
      !folder.readDocument(name + kSignatureSuffix.str(), &signatureText)) {
    logLine(kFolderNoManifestLog, folder.path().c_str());
    return false;
  }
  // A folder's manifest is taken only when it would pass; otherwise the
  // network's is asked for.
  const SignatureCheck check =
      checkSignature(text, signatureText, kManifestSignatureKind);
  if (check.failure != SignatureFailure::kNone) {
    logLine(kFolderManifestRefusedLog, folder.documentPath(name).c_str(),
            failureText(check.failure).c_str());
    return false;
  }
  logLine(kManifestFromFolderLog, folder.documentPath(name).c_str());
  *body = std::move(text);
  *signature = std::move(signatureText);
  return true;
}

void CDownloadManager::startOver() {
  transaction_.forget();
  recoveredDir_.clear();
  manifestSerial_ = 0;
  pool_.sources().startRun();
  trustFailure_.clear();
  usableDir_.clear();
  totalBytes_.store(0);
  neededBytes_.store(0);
  fileCount_.store(0);
  pool_.resetArrivedBytes();
  deployment_.startRun();
}

void CDownloadManager::recoverFolder(const std::string& folder) {
  if (folder == recoveredDir_)
    return;
  recoveredDir_ = folder;
  static_cast<void>(InstallTransaction::recover(folder));
}

void CDownloadManager::beginUpgrade(const std::string& deployDir) {
  // A folder without an installed product has no earlier version to keep.
  if (!installedProduct_ || !installedProduct_(deployDir))
    return;
  // Should the journal not be made, the transaction refuses every write:
  // no installed file is replaced without being kept.
  static_cast<void>(transaction_.begin(deployDir));
  deployment_.useTransaction(&transaction_);
}

void CDownloadManager::endDeployment() {
  if (!transaction_.active())
    return;
  if (transaction_.state() == InstallTransaction::State::kOpen &&
      everyFileInPlace())
    return;
  logLine(kNotWholeLog, static_cast<unsigned long long>(filesInPlace()),
          static_cast<unsigned long long>(fileCount()));
  transaction_.rollBack();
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

bool CDownloadManager::checkRoomIn(const std::string& folder) {
  int64_t freeBytes = -1;
  if (hasRoomIn(folder, &freeBytes))
    return true;
  logLine(kStatusNoSpaceLog, static_cast<long long>(neededBytes()),
          folder.c_str(), static_cast<long long>(freeBytes));
  return false;
}

std::thread CDownloadManager::startDownload(
    const DownloadSettings& settings,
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
  return replaceAll(formatText(kManifestUrlFormat, base.c_str(), name.c_str()),
                    "\\", "/");
}

std::string CDownloadManager::manifestLocalPath() const {
  return workDir_ + kManifestLocalName.str();
}

bool CDownloadManager::fetchManifest(std::string* body) {
  const std::string url = manifestUrl();
  logLine(kFetchManifestLog, manifestLocalPath().c_str(), url.c_str());
  manifestClient_.reset(url.c_str());
  // An error answer is never read as a manifest: it is "not fetched", like
  // a broken transfer, after the same attempts as a package.
  if (!manifestClient_.getDocument(kManifestAttempts))
    return false;
  *body = manifestClient_.takeResponseBody();
  return true;
}

bool CDownloadManager::fetchManifestSignature(std::string* text) {
  manifestClient_.reset((manifestUrl() + kSignatureSuffix.str()).c_str());
  text->clear();
  if (manifestClient_.getDocument(kManifestAttempts)) {
    *text = manifestClient_.takeResponseBody();
    return true;
  }
  // An answer without the signature is a manifest without one; no answer
  // at all is a link that failed, as for the manifest itself.
  return manifestClient_.responseStatus() != 0;
}

bool CDownloadManager::acceptManifestSignature(const SignatureCheck& check) {
  if (check.failure != SignatureFailure::kNone) {
    refuseManifest(failureText(check.failure));
    return false;
  }
  manifestSerial_ = check.comment.serial;
  logLine(kManifestSerialLog, static_cast<unsigned long long>(manifestSerial_));
  return true;
}

bool CDownloadManager::checkSerialFor(const std::string& folder) {
  const uint64_t installed = installedSerial_ ? installedSerial_(folder) : 0;
  if (manifestSerial_ >= installed)
    return true;
  logLine(kSerialBackLog, static_cast<unsigned long long>(manifestSerial_),
          static_cast<unsigned long long>(installed), folder.c_str());
  refuseManifest(kSerialBackReason.str());
  return false;
}

void CDownloadManager::refuseManifest(const std::string& reason) {
  trustFailure_ = reason;
  reportStatus(kManifestUntrusted, nullptr);
}

void CDownloadManager::takeManifest(Manifest manifest) {
  folders_ = std::move(manifest.folders);
  totalBytes_.store(manifest.totalBytes);
  // An item left out of the records is a file that will not be in place.
  fileCount_.store(manifest.records.size() +
                   static_cast<size_t>(manifest.itemsLeftOut));
  // The entries say all the run needs of the records, which are not kept:
  // a manifest of many items would hold every text twice.
  entries_.clear();
  entries_.reserve(manifest.records.size());
  for (const ManifestRecord& record : manifest.records)
    entries_.push_back(makeDownloadEntry(record));
}

DownloadSettings CDownloadManager::fetchDownloadSettings(bool fromFolder) {
  settingsDocument_.clear();
  settingsSignature_.clear();
  const SourceFolder& folder = pool_.sources().folder();
  const std::string relative = kSettingsPath.str().substr(1);
  std::string folderBody;
  std::string folderSignature;
  if (fromFolder && !folder.empty() &&
      folder.readDocument(relative, &folderBody) &&
      folder.readDocument(relative + kSignatureSuffix.str(),
                          &folderSignature)) {
    const SignatureCheck check =
        checkSignature(folderBody, folderSignature, kSettingsSignatureKind);
    if (check.failure == SignatureFailure::kNone) {
      settingsDocument_ = std::move(folderBody);
      settingsSignature_ = std::move(folderSignature);
      return readDownloadSettings(settingsDocument_);
    }
    logLine(kFolderSettingsRefusedLog, folder.documentPath(relative).c_str(),
            failureText(check.failure).c_str());
  }
  const std::string settingsUrl =
      settings::resolveServer(profile::kDownloadServer) + kSettingsPath.str();
  // Without a document (a broken transfer or an error answer) the defaults
  // stand.
  if (!fetchSmallDocument(settingsUrl))
    return DownloadSettings();
  const std::string body = manifestClient_.takeResponseBody();
  // Settings that fail their signature are as good as none: a server that
  // cannot sign must not steer the download.
  std::string signature;
  if (fetchSmallDocument(settings::resolveServer(profile::kDownloadServer) +
                         kSettingsSignaturePath.str()))
    signature = manifestClient_.takeResponseBody();
  const SignatureCheck check =
      checkSignature(body, signature, kSettingsSignatureKind);
  if (check.failure != SignatureFailure::kNone) {
    logLine(kSettingsRefusedLog, failureText(check.failure).c_str());
    return DownloadSettings();
  }
  settingsDocument_ = body;
  settingsSignature_ = std::move(signature);
  return readDownloadSettings(body);
}

bool CDownloadManager::fetchSmallDocument(const std::string& url) {
  manifestClient_.reset(url.c_str());
  return manifestClient_.get() && manifestClient_.responseStatus() >= 200 &&
         manifestClient_.responseStatus() < 300;
}

void CDownloadManager::downloadPackages(const DownloadSettings& settings,
                                        const std::vector<size_t>& inPlace) {
  const StageTimer timer;
  pool_.setChunked(settings.chunked);
  pool_.setMaxThreads(settings.maxThreads);
  pool_.setShelf(&shelf_);
  pool_.setFileDone([this](size_t index) { deployment_.arrived(index); });
  pool_.run(entries_, deployment_.results(), inPlace);
  downloadTimeMs_ = timer.elapsedMs();
  logLine(kDownloadTimeLog, downloadTimeMs_);
}

bool CDownloadManager::knownInstallDir(std::string* folder) {
  std::lock_guard<std::mutex> lock(deployDirLock_);
  if (!deployDirSet_.load(std::memory_order_acquire))
    return false;
  *folder = deployDir_;
  return true;
}

bool CDownloadManager::checkInstallDir(const std::string& folder) {
  if (!usableDir_.empty() && folder == usableDir_)
    return true;
  const platform::FolderProbe probe =
      platform::probeFolder(folder, kProbeFilePrefix.str());
  switch (probe.outcome) {
    case platform::FolderProbe::kWritable:
      usableDir_ = folder;
      return true;
    case platform::FolderProbe::kNotAFolder:
      logLine(kStatusNotAFolderLog, folder.c_str(), probe.path.c_str());
      break;
    case platform::FolderProbe::kCannotMake:
      logLine(kStatusCannotMakeLog, folder.c_str(), probe.path.c_str(),
              probe.reason.c_str());
      break;
    case platform::FolderProbe::kCannotWrite:
      logLine(kStatusCannotWriteLog, folder.c_str(), probe.reason.c_str());
      break;
  }
  reportStatus(kInstallDirUnusable, nullptr);
  return false;
}

bool CDownloadManager::waitForInstallDir(std::thread* downloader,
                                         std::string* folder) {
  // The stop wakes this wait (at once when it came already); the lock is
  // taken so that the wake-up cannot fall between a look and the wait.
  Cancellation::Subscription wake;
  if (cancel_ != nullptr) {
    wake = cancel_->onCancel([this] {
      { std::lock_guard<std::mutex> guard(deployDirLock_); }
      deployDirChanged_.notify_all();
    });
  }
  std::unique_lock<std::mutex> lock(deployDirLock_);
  for (;;) {
    deployDirChanged_.wait(lock, [this, downloader] {
      return cancelled() || deployDirSet_.load(std::memory_order_acquire) ||
             (downloadEnded_ && downloader->joinable());
    });
    if (cancelled())
      return false;
    if (deployDirSet_.load(std::memory_order_acquire)) {
      *folder = deployDir_;
      return true;
    }
    // The download has ended before the folder came: its thread is joined
    // now, so that none is left behind if the process ends while waiting.
    lock.unlock();
    downloader->join();
    lock.lock();
  }
}

void CDownloadManager::createFolders(const std::string& deployDir) {
  // The install folder itself is made as its path says, when there is
  // something to put in it; below it no level is made or entered through a
  // link.
  if (!entries_.empty())
    platform::createFolders(deployDir);
  for (const std::string& folder : folders_) {
    const std::string path = deployDir + folder;
    // An upgrade notes the levels it makes, which a rollback removes; one
    // it cannot note is not made (and its files are refused).
    if (transaction_.active() && !transaction_.noteFolders(folder))
      continue;
    std::string stoppedAt;
    switch (platform::createFoldersBelow(deployDir, folder, &stoppedAt)) {
      case platform::FolderWalk::kHeld:
        break;
      case platform::FolderWalk::kThroughLink:
        logLine(kFolderRefusedLog, path.c_str(), stoppedAt.c_str());
        break;
      case platform::FolderWalk::kMissing:
      case platform::FolderWalk::kFailed:
        logLine(kFolderFailedLog, path.c_str());
        break;
    }
  }
}

std::vector<CDownloadManager::InstalledItem> CDownloadManager::installedItems()
    const {
  std::vector<InstalledItem> items;
  for (size_t index : deployment_.itemsInPlace())
    items.push_back({entries_[index].relativePath, entries_[index].md5});
  return items;
}

void CDownloadManager::reportStageTimes() {
  logLine(kExtractTimeLog, extractTimeMs());
  logLine(kMd5TimeLog, md5TimeMs());
  logLine(kSha256TimeLog, sha256TimeMs());
  events_->reportDeployTimes(downloadTimeMs_, extractTimeMs(), md5TimeMs());
}

void CDownloadManager::reportStatus(int code, const char* path) {
  // A stopped run says so, whatever its steps came to on the way (a
  // transfer cut short fails like a broken link), unless every file was
  // in place before the stop came.
  if (cancelled() && !(code == kFinished && everyFileInPlace())) {
    code = kCancelled;
    path = nullptr;
  }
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
    case kManifestUntrusted:
      logLine(kStatusUntrustedLog, trustFailure_.c_str());
      break;
    case kCancelled:
      logLine(kStatusCancelledLog);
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

std::string CDownloadManager::installDir() {
  std::string folder;
  return knownInstallDir(&folder) ? folder : std::string();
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
  const int64_t done =
      (deployment_.downloadedBytes() + int64_t{deployedBytes()}) / 2;
  // The whole is shown only when every file is in place: an item left out
  // whose size is 0 or could not be read, or an empty file that failed,
  // takes nothing from the sum.
  const int32_t total = totalBytes();
  if (total > 0 && done >= total && !everyFileInPlace())
    return total - 1;
  return static_cast<int32_t>(done);
}

}  // namespace korvel
