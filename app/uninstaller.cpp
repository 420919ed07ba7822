#include "app/uninstaller.h"

#include <chrono>
#include <string>
#include <thread>

#include "app/skin.h"
#include "common/exit_codes.h"
#include "common/file_util.h"
#include "common/log.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "common/ui_text.h"
#include "download/http_client.h"
#include "download/install_transaction.h"
#include "install/installer_identity.h"
#include "install/registration.h"
#include "install/setup_options.h"
#include "install/startup_switches.h"
#include "install/uninstall.h"
#include "platform/file_system.h"
#include "platform/module.h"
#include "platform/private_folder.h"
#include "platform/process.h"
#include "telemetry/event_posting.h"
#include "telemetry/install_events.h"
#include "ui/dialogs.h"
#include "ui/running_instance.h"
#include "uikit/ui_types.h"
#include "uikit/window.h"

namespace korvel {

namespace {

// UTF-8 here; shown in the ANSI code page. The display name (ANSI) goes
// between the two halves of a text.
constexpr auto kCaption =
    KORVEL_SCRAMBLE_TEXTS("Korvel 卸载", "Uninstall Korvel");
constexpr auto kQuestionStart =
    KORVEL_SCRAMBLE_TEXTS("确定要卸载 ", "Do you want to uninstall ");
constexpr auto kQuestionEnd = KORVEL_SCRAMBLE_TEXTS(" 吗？", "?");
constexpr auto kDoneEnd =
    KORVEL_SCRAMBLE_TEXTS(" 已从您的电脑中卸载。",
                          " has been removed from your computer.");
constexpr auto kIncompleteText = KORVEL_SCRAMBLE_TEXTS(
    "部分文件无法删除，可能正被其他程序使用。请关闭这些程序后再次运行卸载程序"
    "。",
    "Some files are in use and stay. Close the programs using them and run "
    "the uninstaller again.");
constexpr auto kNothingText =
    KORVEL_SCRAMBLE_TEXTS("此文件夹中没有可卸载的程序。",
                          "There is no program to uninstall in this folder.");
constexpr auto kDefaultDisplayName = KORVEL_SCRAMBLE("Korvel");

constexpr auto kNoProductLog = KORVEL_SCRAMBLE_FORMAT(
    "#### no installed product in %s (no marker file): nothing removed\n");
constexpr auto kDeclinedLog =
    KORVEL_SCRAMBLE_FORMAT("uninstall of %s declined: nothing removed\n");
constexpr auto kNoSkinLog = KORVEL_SCRAMBLE_FORMAT(
    "#### skin copy %s can't be opened: plain system boxes instead\n");
constexpr auto kStartLog = KORVEL_SCRAMBLE_FORMAT("uninstall of %s from %s\n");
constexpr auto kSummaryLog = KORVEL_SCRAMBLE_FORMAT(
    "uninstall of %s: %d files removed, %d items stay\n");
constexpr auto kSelfRemovalLog =
    KORVEL_SCRAMBLE_FORMAT("self-removal of %s by %s\n");
constexpr auto kSelfRemovalFailedLog = KORVEL_SCRAMBLE_FORMAT(
    "#### self-removal of %s can't start: the uninstaller stays\n");
constexpr auto kCleanupLog =
    KORVEL_SCRAMBLE_FORMAT("uninstaller %s removed: %s\n");

constexpr auto kCleanupSwitch = KORVEL_SCRAMBLE(" -cleanup ");
constexpr auto kWaitSwitch = KORVEL_SCRAMBLE(" -waitpid ");
constexpr auto kLogSwitch = KORVEL_SCRAMBLE(" -log ");
constexpr auto kCopyPrefix = KORVEL_SCRAMBLE("korvel_uninstall_");
constexpr auto kCopySuffix = KORVEL_SCRAMBLE(".exe");

// How long the self-removal waits for the uninstaller to end, and then
// for its file to be released.
constexpr unsigned kUninstallerExitLimitMs = 60000;
constexpr auto kReleaseLimit = std::chrono::seconds(30);
constexpr auto kReleaseRetry = std::chrono::milliseconds(200);

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// How the uninstall talks to the user: the skinned dialogs when the skin
// copy opened, plain system boxes otherwise.
class UninstallPrompts : public RunningInstancePrompts {
 public:
  explicit UninstallPrompts(bool skinned) : skinned_(skinned) {}

  bool askYesNo(const std::string& text) {
    if (skinned_)
      return showMessageDialog(nullptr, caption(), text) == 1;
    return uikit::showMessageBox(nullptr, text, caption(),
                                 uikit::kMbYesNo | uikit::kMbIconQuestion) ==
           uikit::kIdYes;
  }

  void tell(const std::string& text) {
    if (skinned_) {
      (void)showNetErrorDialog(nullptr, caption(), text);
      return;
    }
    (void)uikit::showMessageBox(nullptr, text, caption(), uikit::kMbOk);
  }

  // RunningInstancePrompts.
  bool askToCloseProduct(const std::string& caption,
                         const std::string& text) override {
    return uikit::showMessageBox(nullptr, text, caption,
                                 uikit::kMbYesNo | uikit::kMbIconQuestion) ==
           uikit::kIdYes;
  }
  int askToEndProduct(const std::string& prompt) override {
    return askYesNo(prompt) ? 1 : 0;
  }

 private:
  static std::string caption() { return utf8ToAnsi(kCaption.str()); }

  bool skinned_;
};

// The folder of `path`, with its separator; empty when it has none.
std::string folderOf(const std::string& path) {
  const size_t separator = path.find_last_of(platform::kPathSeparator);
  return separator == std::string::npos ? std::string()
                                        : path.substr(0, separator + 1);
}

// Copies the running uninstaller into a new folder of its own in the
// temporary folder and starts the copy, which removes the uninstaller once
// this process has ended. It works from there, so the product folder can
// go. The folder is made for it and only the user and administrators may
// write it: nobody else's file (a library that the copy would load) can lie
// beside the copy, as one could in the temporary folder itself.
void startSelfRemoval(const std::string& selfPath,
                      const SetupOptions& options) {
  const platform::ProcessId self = platform::currentProcessId();
  const std::string temp = platform::tempFolder();
  const std::string folder =
      temp.empty() ? std::string()
                   : platform::createPrivateFolder(temp, kCopyPrefix.str());
  const std::string copy =
      folder + kCopyPrefix.str() + std::to_string(self) + kCopySuffix.str();
  std::string commandLine = quoted(copy) + kCleanupSwitch.str() +
                            quoted(selfPath) + kWaitSwitch.str() +
                            std::to_string(self);
  if (!options.logFile().empty())
    commandLine += kLogSwitch.str() + quoted(options.logFile());
  if (folder.empty() || !platform::copyFile(selfPath, copy) ||
      !platform::startProcess(copy, commandLine, folder, nullptr)) {
    if (!folder.empty()) {
      platform::removeFile(copy);
      (void)platform::removeFolderIfEmpty(folder);
    }
    logLine(kSelfRemovalFailedLog, selfPath.c_str());
    return;
  }
  logLine(kSelfRemovalLog, selfPath.c_str(), copy.c_str());
}

// Removes the folder that the self-removal's copy runs from, once the
// copy's file has gone: at once where a running program's file can be
// removed (POSIX), else at the next restart, after the file. Only a folder
// named as startSelfRemoval names them.
void removeCopyFolder(const std::string& copyPath) {
  std::string folder = folderOf(copyPath);
  if (folder.size() < 2)
    return;
  folder.pop_back();
  const std::string name = folder.substr(folderOf(folder).size());
  if (name.rfind(kCopyPrefix.str(), 0) != 0)
    return;
  if (platform::removeFolderIfEmpty(folder) !=
      platform::FolderRemoval::kRemoved)
    (void)platform::deleteFileAtRestart(folder);
}

}  // namespace

bool isUninstallStart(const SetupOptions& options) {
  return options.uninstall() || isUninstallerFileName(installerFileName());
}

bool isUninstallCleanupStart(const SetupOptions& options) {
  return !options.cleanupTarget().empty();
}

int uninstallProduct(const std::string& installDir,
                     const SetupOptions& options,
                     const std::string& selfPath) {
  const bool silent = options.silent();
  // The skin copy is only needed for questions.
  const std::string skin = uninstallSkinPath(installDir);
  const bool skinned = !silent && useSkinArchive(skin);
  if (!silent && !skinned)
    logLine(kNoSkinLog, skin.c_str());
  UninstallPrompts prompts(skinned);

  UninstallTarget target;
  if (!readUninstallTarget(installDir, &target)) {
    logLine(kNoProductLog, installDir.c_str());
    if (!silent)
      prompts.tell(utf8ToAnsi(kNothingText.str()));
    return kExitUninstallIncomplete;
  }
  const std::string name = target.displayName.empty()
                               ? kDefaultDisplayName.str()
                               : target.displayName;
  if (!silent) {
    const std::string question = utf8ToAnsi(kQuestionStart.str()) + name +
                                 utf8ToAnsi(kQuestionEnd.str());
    if (!prompts.askYesNo(question) ||
        !shutDownProductBeforeUninstall(prompts)) {
      logLine(kDeclinedLog, target.productId.c_str());
      return kExitOk;
    }
  } else {
    shutDownProductAtStart();
  }
  // An upgrade cut short in this folder (a kill, a power cut) is rolled
  // back first, now that the product no longer holds its files: what is
  // removed is then the install that the record describes.
  if (InstallTransaction::recover(installDir).runs > 0 &&
      !readUninstallTarget(installDir, &target)) {
    logLine(kNoProductLog, installDir.c_str());
    return kExitUninstallIncomplete;
  }

  logLine(kStartLog, target.productId.c_str(), installDir.c_str());
  initTelemetry(readTestEnvironmentFlag(), target.productId, kInstallerVersion);
  const UninstallResult result =
      removeInstallation(target, /*removeUninstaller=*/selfPath.empty());
  logLine(kSummaryLog, target.productId.c_str(), result.removedFiles,
          static_cast<int>(result.remaining.size()));
  reportUninstall(result.removedFiles, result.complete());
  waitForPendingEvents(kPendingEventsLimitMs);

  // While something stays, the uninstaller stays too, for a second run.
  if (result.complete() && !selfPath.empty())
    startSelfRemoval(selfPath, options);
  if (!silent) {
    prompts.tell(result.complete() ? name + utf8ToAnsi(kDoneEnd.str())
                                   : utf8ToAnsi(kIncompleteText.str()));
  }
  return result.complete() ? kExitOk : kExitUninstallIncomplete;
}

int runUninstaller(const SetupOptions& options) {
  openDebugConsole();
  // Before the analytics client makes its first transfer.
  CHttpClient::globalInit();
  const std::string installDir = moduleDir();
  // Started under the uninstaller's name, this program is the folder's own
  // uninstaller; started with -uninstall under another name, it is not
  // part of the install.
  const std::string selfPath = isUninstallerFileName(installerFileName())
                                   ? ownModulePath()
                                   : std::string();
  return uninstallProduct(installDir, options, selfPath);
}

int runUninstallCleanup(const SetupOptions& options) {
  const std::string& target = options.cleanupTarget();
  if (options.cleanupWaitProcess() != 0) {
    (void)platform::waitForProcessExit(options.cleanupWaitProcess(),
                                       kUninstallerExitLimitMs, nullptr);
  }
  // Only an uninstaller is ever deleted here, whatever the switch names.
  const std::string folder = folderOf(target);
  if (!folder.empty() && isUninstallerFileName(target.substr(folder.size()))) {
    // Windows may hold an ended program's file a moment longer.
    const auto deadline = std::chrono::steady_clock::now() + kReleaseLimit;
    bool removed = platform::removeFile(target);
    while (!removed && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kReleaseRetry);
      removed = platform::removeFile(target);
    }
    logLine(kCleanupLog, target.c_str(), removed ? "yes" : "no");
    platform::removeFolderIfEmpty(folder);
  }
  const std::string self = ownModulePath();
  (void)platform::deleteFileAtRestart(self);
  removeCopyFolder(self);
  return kExitOk;
}

}  // namespace korvel
