#include "install/install_controller.h"

#include <system_error>
#include <thread>
#include <utility>

#include "common/cancellation.h"
#include "common/file_util.h"
#include "common/log.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "common/ui_text.h"
#include "download/download_manager.h"
#include "install/icon_assets.h"
#include "install/install_folder.h"
#include "install/install_record.h"
#include "install/installer_identity.h"
#include "install/product_info.h"
#include "install/product_launch.h"
#include "install/product_names.h"
#include "install/registration.h"
#include "install/shortcut.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "telemetry/event_posting.h"
#include "telemetry/install_events.h"

namespace korvel {

namespace {

constexpr auto kCompletionStatus =
    KORVEL_SCRAMBLE_TEXTS("安装完成", "Installation complete");
constexpr auto kRecordFailedLog =
    KORVEL_SCRAMBLE_FORMAT("#### install record %s can't be written\n");
constexpr auto kUpgradeUndoneLog = KORVEL_SCRAMBLE_FORMAT(
    "#### upgrade of %s can't be recorded: it is rolled back\n");
constexpr auto kNoSpaceTitle =
    KORVEL_SCRAMBLE_TEXTS("磁盘空间不足", "Not enough disk space");
constexpr auto kNoSpaceMessage = KORVEL_SCRAMBLE_FORMATS(
    "安装需要 %.1f MB 可用空间，所选文件夹所在磁盘只有 %.1f MB。"
    "请选择其他文件夹。",
    "Installing needs %.1f MB free, but the folder's disk has only %.1f MB. "
    "Please choose another folder.");
constexpr auto kNoSpaceLog = KORVEL_SCRAMBLE_FORMAT(
    "%lld bytes needed in %s, %lld free: another folder is asked for\n");
constexpr auto kSilentFailureLog =
    KORVEL_SCRAMBLE_FORMAT("silent install stopped, result %d\n");
constexpr auto kNoWorkerLog =
    KORVEL_SCRAMBLE_FORMAT("#### the install worker can't be started\n");
constexpr auto kIncompleteLog = KORVEL_SCRAMBLE_FORMAT(
    "silent install incomplete: %d of %d bytes in place, %llu of %llu "
    "files\n");

constexpr auto kPlaceFailedLog =
    KORVEL_SCRAMBLE_FORMAT("#### %s can't be placed in the product folder\n");
constexpr auto kTemporarySuffix = KORVEL_SCRAMBLE(".tmp");

void createOneFolder(const std::string& folder) {
  platform::createFolders(folder);
}

// Copies `from` to `to` (a file at the top of the product folder
// `installDir`) under a temporary name first, so that `to` is either the
// old file or the whole new one, and a link planted under either name is
// replaced, never written through. Logs a failure.
void placeCopy(const std::string& from,
               const std::string& installDir,
               const std::string& to) {
  if (!platform::replaceFileBelow(
          installDir, to.substr(installDir.size()), kTemporarySuffix.str(),
          [&from](const std::string& temporary) {
            return !from.empty() && platform::copyFile(from, temporary);
          }))
    logLine(kPlaceFailedLog, to.c_str());
}

}  // namespace

InstallController::InstallController(InstallState& state,
                                     InstallWindow& window,
                                     CDownloadManager& downloads,
                                     const SetupOptions& options,
                                     std::function<void(int)> exit,
                                     const Cancellation* cancel)
    : state_(state),
      window_(window),
      downloads_(downloads),
      options_(options),
      exit_(std::move(exit)),
      cancel_(cancel) {
  // A manifest older than the one installed in the product folder is
  // refused: the record there keeps the serial of what was installed.
  downloads_.setInstalledSerial(installedManifestSerial);
  // A folder with an install record holds an earlier version, which an
  // upgrade keeps until the new one is whole; without one, an install is
  // fresh and what it puts in place stays.
  downloads_.setInstalledProduct([](const std::string& folder) {
    return platform::pathExists(installRecordPath(folder));
  });
}

void InstallController::startInstall(bool confirmed) {
  if (confirmed) {
    // With the manifest read by now (the user has been on the options
    // page), a folder on a volume that cannot hold the product is refused
    // before anything is written there, and the user stays to choose
    // another. A silent run's folder is judged by the download manager.
    if (!options_.silent() && !roomForProduct())
      return;
    window_.selectPage(InstallWindow::kProgressPage);
    window_.startProgressTimer();
    const std::string folder =
        productFolder(window_.folderText(), state_.productId, createOneFolder);
    downloads_.setInstallDir(folder.c_str());
  }
  if (std::exchange(workerStarted_, true))
    return;
  try {
    worker_ = std::thread([this] {
      downloads_.run(
          [this](int code, const char* path) { onInstallResult(code, path); });
    });
  } catch (const std::system_error&) {
    // No thread to be had: nothing can be installed; the window stays
    // until it is closed, and a silent run ends as a stopped one.
    logLine(kNoWorkerLog);
    if (options_.silent())
      endProcess(kExitIncompleteInstall);
  }
}

InstallController::~InstallController() {
  joinWorker();
}

void InstallController::joinWorker() {
  if (worker_.joinable())
    worker_.join();
}

bool InstallController::roomForProduct() {
  const std::string folder =
      productFolder(window_.folderText(), state_.productId);
  int64_t freeBytes = -1;
  if (downloads_.hasRoomIn(folder, &freeBytes))
    return true;
  const int64_t needed = downloads_.neededBytes();
  logLine(kNoSpaceLog, static_cast<long long>(needed), folder.c_str(),
          static_cast<long long>(freeBytes));
  constexpr double kMiB = 1024.0 * 1024.0;
  window_.showNotice(
      utf8ToAnsi(kNoSpaceTitle.str()),
      utf8ToAnsi(formatText(kNoSpaceMessage, static_cast<double>(needed) / kMiB,
                            static_cast<double>(freeBytes) / kMiB)));
  return false;
}

void InstallController::onInstallResult(int code, const char*) {
  if (code == CDownloadManager::kFinished) {
    finishInstall();
    return;
  }
  if (code == CDownloadManager::kCancelled) {
    // Whoever stopped the run (the window's close, a signal) ends it; no
    // dialog, no exit code of this run's own.
    reportInstallCancelled(code);
    return;
  }
  reportInstallFailure(code, code == CDownloadManager::kManifestNotFetched,
                       downloads_.trustFailure());
  if (options_.silent()) {
    // Nobody is there to read a dialog or close the hidden window: the
    // software that started the silent run learns the outcome from the
    // exit code.
    logLine(kSilentFailureLog, code);
    waitForPendingEvents(kPendingEventsLimitMs);
    endProcess(exitCodeForFailure(code));
    return;
  }
  // A manifest that cannot be trusted is, to the user, one that could not
  // be had: the same dialog offers to end the run.
  if ((code == CDownloadManager::kManifestNotFetched ||
       code == CDownloadManager::kManifestUntrusted) &&
      window_.showNetworkError() != 0)
    endProcess(kExitOk);
}

std::string completionStatusText() {
  return utf8ToAnsi(kCompletionStatus.str());
}

void InstallController::finishInstall() {
  finishing_.store(true);
  window_.showFinalStatus(completionStatusText());
  // The folder the files went to, as handed to the download manager: the
  // folder text of a window that is gone (a close during this step) would
  // say nothing.
  state_.installDir = downloads_.installDir();
  fetchProductInfo(state_, cancel_);
  fetchIconAssets(state_, downloads_);
  state_.productExePath = state_.installDir + kProductExeName.str();
  // What this install put in place; an upgrade first removes the files of
  // the previous install that this version no longer has. An upgrade that
  // was rolled back left the previous version whole, and its record
  // stays.
  InstallTransaction& upgrade = downloads_.transaction();
  const bool rolledBack =
      upgrade.state() == InstallTransaction::State::kRolledBack;
  const InstallRecord record = recordOfThisInstall();
  const std::string recordPath = installRecordPath(state_.installDir);
  InstallRecord previous;
  const bool hadRecord = readInstallRecord(recordPath, &previous);
  if (rolledBack) {
    state_.installedBytes = recordedBytes(previous);
  } else {
    if (hadRecord) {
      removeDroppedFiles(state_.installDir, previous, record,
                         upgrade.active() ? &upgrade : nullptr);
    }
    state_.installedBytes = recordedBytes(record);
  }
  if (!options_.noShortcut()) {
    createDesktopShortcut(state_.productExePath, std::string(),
                          state_.displayName, iconFilePath(state_));
  }
  registerUrlProtocol(state_, state_.productId);
  registerProduct(state_, registrationKeyPath(state_.productId));
  if (!rolledBack)
    recordInstall(record, hadRecord ? &previous : nullptr);
  // The uninstaller is this program under the uninstaller's name, with the
  // skin beside it: it must work without the network.
  placeCopy(ownModulePath(), state_.installDir,
            uninstallerPath(state_.installDir));
  if (!state_.skinArchive.empty()) {
    placeCopy(state_.skinArchive, state_.installDir,
              uninstallSkinPath(state_.installDir));
  }
  sendInstallReport(state_, static_cast<uint64_t>(downloads_.progressBytes()),
                    static_cast<uint64_t>(downloads_.totalBytes()), cancel_);
  waitForPendingEvents(kPendingEventsLimitMs);
  window_.selectPage(InstallWindow::kFinishedPage);

  if (options_.autoStart()) {
    launchProduct();
  } else if (options_.silent()) {
    endProcess(completionExitCode());
  }
}

void InstallController::recordInstall(const InstallRecord& record,
                                      const InstallRecord* previous) {
  const std::string recordPath = installRecordPath(state_.installDir);
  InstallTransaction& upgrade = downloads_.transaction();
  if (!upgrade.active()) {
    if (!writeInstallRecord(recordPath, record))
      logLine(kRecordFailedLog, recordPath.c_str());
    return;
  }
  // The old record is kept like any replaced file, so that until the
  // commit line a rollback brings back the record with the files it
  // describes; after it, the folder and the new record agree.
  const std::string relative = recordPath.substr(state_.installDir.size());
  const bool written = upgrade.noteStage(relative) &&
                       upgrade.keepBeforeWrite(relative) &&
                       writeInstallRecord(recordPath, record);
  if (!written)
    logLine(kRecordFailedLog, recordPath.c_str());
  if (!written || !upgrade.commit()) {
    logLine(kUpgradeUndoneLog, state_.installDir.c_str());
    upgrade.rollBack();
    upgradeUndone_ = true;
    return;
  }
  // Folders left empty go once nothing can bring their files back.
  if (previous != nullptr)
    removeDroppedFolders(state_.installDir, *previous, record);
}

InstallRecord InstallController::recordOfThisInstall() const {
  InstallRecord record;
  record.version = kInstallerVersion;
  record.displayName = state_.displayName;
  record.assetBaseName = state_.assetBaseName;
  record.manifestSerial = downloads_.manifestSerial();
  for (const CDownloadManager::InstalledItem& item :
       downloads_.installedItems()) {
    record.files.push_back(
        {item.relativePath,
         platform::fileSize(state_.installDir + item.relativePath), item.md5});
  }
  record.folders.assign(downloads_.folders().begin(),
                        downloads_.folders().end());
  return record;
}

int InstallController::completionExitCode() const {
  if (!options_.silent())
    return kExitOk;
  if (downloads_.everyFileInPlace() && !upgradeUndone_)
    return kExitOk;
  logLine(kIncompleteLog, downloads_.deployedBytes(), downloads_.totalBytes(),
          static_cast<unsigned long long>(downloads_.filesInPlace()),
          static_cast<unsigned long long>(downloads_.fileCount()));
  return kExitIncompleteInstall;
}

void InstallController::launchProduct() {
  // A run stopped during its finish step (the window closed, a signal)
  // starts nothing: the user or the software that stopped it did not ask
  // for the product.
  if (!isCancelled(cancel_))
    startProduct(state_.productExePath, state_.installDir);
  endProcess(completionExitCode());
}

void InstallController::endProcess(int code) {
  exit_(code);
}

int exitCodeForFailure(int status) {
  switch (status) {
    case CDownloadManager::kManifestNotFetched:
      return kExitManifestUnreachable;
    case CDownloadManager::kManifestMalformed:
      return kExitManifestInvalid;
    case CDownloadManager::kNotEnoughSpace:
      return kExitNotEnoughSpace;
    case CDownloadManager::kManifestUntrusted:
      return kExitManifestUntrusted;
    case CDownloadManager::kCancelled:
      return kExitCancelledBySignal;
    case CDownloadManager::kInstallDirUnusable:
      return kExitInstallFolderUnusable;
    default:
      return kExitIncompleteInstall;
  }
}

}  // namespace korvel
