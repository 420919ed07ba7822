#include "install/uninstall.h"

#include <utility>
#include <vector>

#include "common/log.h"
#include "common/registry_values.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "install/icon_assets.h"
#include "install/install_state.h"
#include "install/product_fields.h"
#include "install/product_names.h"
#include "install/registration.h"
#include "install/shortcut.h"
#include "platform/file_system.h"
#include "platform/module.h"
#include "platform/shell.h"

namespace korvel {

namespace {

constexpr auto kInstallLocationValue = KORVEL_SCRAMBLE("InstallLocation");
constexpr auto kCommandKeySuffix = KORVEL_SCRAMBLE("\\shell\\open\\command");
constexpr auto kClassesRootName = KORVEL_SCRAMBLE("HKCR\\");
constexpr auto kLocalMachineName = KORVEL_SCRAMBLE("HKLM\\");

constexpr auto kNoRecordLog = KORVEL_SCRAMBLE_FORMAT(
    "#### no install record in %s: the product's files are not known and "
    "stay\n");
constexpr auto kRemovedLog = KORVEL_SCRAMBLE_FORMAT("removed %s\n");
constexpr auto kNotRemovedLog =
    KORVEL_SCRAMBLE_FORMAT("#### %s can't be removed: %s\n");
constexpr auto kFolderKeptLog =
    KORVEL_SCRAMBLE_FORMAT("folder %s holds other files: kept\n");
constexpr auto kLinkRemovedLog = KORVEL_SCRAMBLE_FORMAT(
    "removed %s, a link in a folder's place (what it leads to is not "
    "touched)\n");
constexpr auto kFolderRefusedLog = KORVEL_SCRAMBLE_FORMAT(
    "#### folder %s: refused, it passes through a link\n");
constexpr auto kKeyNotRemovedLog =
    KORVEL_SCRAMBLE_FORMAT("#### key %s can't be removed\n");
constexpr auto kElsewhereLog = KORVEL_SCRAMBLE_FORMAT(
    "%s belongs to the install in %s, not to this folder: kept\n");

// Registry texts the uninstaller reads: a path or a name.
constexpr uint32_t kValueBufferSize = 4096;

// Value `name` of `key` as text; empty when it is missing.
std::string readText(RegistryHive hive,
                     const std::string& key,
                     const char* name) {
  std::vector<char> buffer(kValueBufferSize, '\0');
  if (!readRegValue(hive, key, name, buffer.data(), kValueBufferSize))
    return std::string();
  return std::string(buffer.data());
}

// Removes one file when it is there; logs and notes what stays.
class Removal {
 public:
  explicit Removal(UninstallResult& result) : result_(result) {}

  // True when no file is at `path` afterwards.
  bool removeFile(const std::string& path) {
    if (!platform::pathExists(path))
      return true;
    std::string reason;
    if (platform::removeFile(path, &reason) && !platform::pathExists(path)) {
      logLine(kRemovedLog, path.c_str());
      return true;
    }
    if (reason.empty())
      reason = "not a file";
    logLine(kNotRemovedLog, path.c_str(), reason.c_str());
    result_.remaining.push_back(path);
    return false;
  }

  // Removes the file at `relative` below the product folder `root`, never
  // through a link (a link there goes as itself). True when something was
  // removed.
  bool removeBelow(const std::string& root, const std::string& relative) {
    const std::string path = root + relative;
    std::string reason;
    switch (platform::removeFileBelow(root, relative, &reason)) {
      case platform::EntryRemoval::kRemoved:
        logLine(kRemovedLog, path.c_str());
        return true;
      case platform::EntryRemoval::kNothing:
        return false;
      case platform::EntryRemoval::kFailed:
        break;
    }
    if (reason.empty())
      reason = "not a file";
    logLine(kNotRemovedLog, path.c_str(), reason.c_str());
    result_.remaining.push_back(path);
    return false;
  }

  // Removes the key unless it is gone already.
  void removeKey(RegistryHive hive,
                 const std::string& key,
                 const std::string& shownName) {
    if (deleteRegKey(hive, key))
      return;
    logLine(kKeyNotRemovedLog, shownName.c_str());
    result_.remaining.push_back(shownName);
  }

 private:
  UninstallResult& result_;
};

// Logs what became of a folder of the product: removed, or kept because
// it holds something (the user's files, or a file that could not be
// removed).
void logFolderRemoval(const std::string& folder,
                      platform::FolderRemoval removal) {
  switch (removal) {
    case platform::FolderRemoval::kNotEmpty:
      logLine(kFolderKeptLog, folder.c_str());
      break;
    case platform::FolderRemoval::kRemoved:
      logLine(kRemovedLog, folder.c_str());
      break;
    case platform::FolderRemoval::kLinkRemoved:
      logLine(kLinkRemovedLog, folder.c_str());
      break;
    case platform::FolderRemoval::kThroughLink:
      logLine(kFolderRefusedLog, folder.c_str());
      break;
    case platform::FolderRemoval::kNoFolder:
    case platform::FolderRemoval::kFailed:
      break;
  }
}

// The desktop shortcut goes when it leads into the product folder: one of
// the same name may belong to another install of the product.
void removeShortcut(const UninstallTarget& target, Removal& removal) {
  if (target.displayName.empty())
    return;
  const std::string link = desktopShortcutPath(target.displayName);
  platform::ShellLink shortcut;
  if (link.empty() || !platform::pathExists(link) ||
      !platform::loadShellLink(link, &shortcut))
    return;
  if (!startsWithIgnoringAsciiCase(shortcut.target, target.installDir)) {
    logLine(kElsewhereLog, link.c_str(), shortcut.target.c_str());
    return;
  }
  removal.removeFile(link);
}

// The product's keys go when they name this folder.
void removeKeys(const UninstallTarget& target, Removal& removal) {
  const std::string protocolKey = urlProtocolKeyName(target.productId);
  const std::string command =
      readText(RegistryHive::kClassesRoot,
               protocolKey + kCommandKeySuffix.str(), nullptr);
  const std::string ownCommand =
      urlProtocolOpenCommand(target.installDir + kProductExeName.str());
  const std::string protocolName = kClassesRootName.str() + protocolKey;
  if (!command.empty() && !equalsIgnoringAsciiCase(command, ownCommand))
    logLine(kElsewhereLog, protocolName.c_str(), command.c_str());
  else
    removal.removeKey(RegistryHive::kClassesRoot, protocolKey, protocolName);

  const std::string registrationKey = registrationKeyPath(target.productId);
  const std::string location =
      readText(RegistryHive::kLocalMachine, registrationKey,
               kInstallLocationValue.reveal().c_str());
  const std::string registrationName =
      kLocalMachineName.str() + registrationKey;
  if (!location.empty() &&
      !equalsIgnoringAsciiCase(location, target.installDir))
    logLine(kElsewhereLog, registrationName.c_str(), location.c_str());
  else
    removal.removeKey(RegistryHive::kLocalMachine, registrationKey,
                      registrationName);
}

}  // namespace

bool readUninstallTarget(const std::string& installDir,
                         UninstallTarget* target) {
  UninstallTarget read;
  read.installDir = installDir;
  InstallState state;
  state.installDir = installDir;
  if (!platform::readFile(markerFilePath(state), &read.productId) ||
      read.productId.empty())
    return false;
  read.hasRecord =
      readInstallRecord(installRecordPath(installDir), &read.record);
  read.displayName = read.record.displayName;
  read.assetBaseName = read.record.assetBaseName;
  // Records of earlier versions name neither; the URL protocol key keeps
  // both.
  const std::string protocolKey = urlProtocolKeyName(read.productId);
  if (read.displayName.empty()) {
    read.displayName = readText(RegistryHive::kClassesRoot, protocolKey,
                                kDisplayNameField.reveal().c_str());
  }
  if (read.assetBaseName.empty()) {
    read.assetBaseName = readText(RegistryHive::kClassesRoot, protocolKey,
                                  kAssetBaseNameField.reveal().c_str());
  }
  *target = std::move(read);
  return true;
}

UninstallResult removeInstallation(const UninstallTarget& target,
                                   bool removeUninstaller) {
  UninstallResult result;
  Removal removal(result);
  const std::string& dir = target.installDir;

  if (!target.hasRecord) {
    logLine(kNoRecordLog, dir.c_str());
    result.remaining.push_back(installRecordPath(dir));
  }
  // Everything below the product folder goes through removeBelow: a
  // folder of the product replaced by a link is not entered.
  for (const RecordedFile& file : target.record.files) {
    if (removal.removeBelow(dir, file.path))
      ++result.removedFiles;
  }
  platform::removeEmptyFoldersBelow(dir, target.record.folders,
                                    logFolderRemoval);

  removeShortcut(target, removal);
  InstallState state;
  state.installDir = dir;
  state.assetBaseName = target.assetBaseName;
  const auto inFolder = [&dir](const std::string& path) {
    return path.substr(dir.size());
  };
  removal.removeBelow(dir, inFolder(iconFilePath(state)));
  removal.removeBelow(dir, inFolder(secondAssetFilePath(state)));
  removeKeys(target, removal);
  // What lets a second run finish the job goes last, and only when
  // everything else is gone: the skin copy, the uninstaller, the marker and
  // the record.
  if (!result.complete())
    return result;
  removal.removeBelow(dir, inFolder(uninstallSkinPath(dir)));
  if (removeUninstaller)
    removal.removeBelow(dir, inFolder(uninstallerPath(dir)));
  removal.removeBelow(dir, inFolder(markerFilePath(state)));
  if (target.hasRecord)
    removal.removeBelow(dir, inFolder(installRecordPath(dir)));
  if (removeUninstaller && result.complete())
    logFolderRemoval(dir, platform::removeFolderIfEmpty(dir));
  return result;
}

}  // namespace korvel
