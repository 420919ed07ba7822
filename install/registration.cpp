#include "install/registration.h"

#include <algorithm>
#include <cstdint>

#include "common/format.h"
#include "common/local_time.h"
#include "common/registry_values.h"
#include "common/safe_file_name.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "install/icon_assets.h"
#include "install/installer_identity.h"
#include "install/product_fields.h"
#include "platform/file_system.h"

namespace korvel {

namespace {

// URL protocol key.
constexpr auto kProtocolDescription = KORVEL_SCRAMBLE("URL:");
constexpr auto kUrlProtocolMarker = KORVEL_SCRAMBLE("URL Protocol");
constexpr auto kVersionValue = KORVEL_SCRAMBLE("Version");
constexpr auto kNameTag2Value = KORVEL_SCRAMBLE("Channel");
constexpr auto kNameTag3Value = KORVEL_SCRAMBLE("Source");
constexpr auto kNameTag4Value = KORVEL_SCRAMBLE("Distribution");
constexpr auto kNameTag5Value = KORVEL_SCRAMBLE("Referrer");
// The open command's keys, each part joined to the previous without a
// separator added.
constexpr auto kShellPart = KORVEL_SCRAMBLE("\\shell");
constexpr auto kOpenPart = KORVEL_SCRAMBLE("\\open");
constexpr auto kCommandPart = KORVEL_SCRAMBLE("\\command");
constexpr auto kOpenCommandFormat = KORVEL_SCRAMBLE_FORMAT("\"%s\" \"%%1\"");

// Registration key.
constexpr auto kRegistrationKeyPrefix = KORVEL_SCRAMBLE(
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
constexpr auto kDisplayIconValue = KORVEL_SCRAMBLE("DisplayIcon");
constexpr auto kDisplayNameValue = KORVEL_SCRAMBLE("DisplayName");
constexpr auto kInstallLocationValue = KORVEL_SCRAMBLE("InstallLocation");
constexpr auto kPublisherValue = KORVEL_SCRAMBLE("Publisher");
constexpr auto kPublisherName = KORVEL_SCRAMBLE("Korvel");
constexpr auto kUninstallValue = KORVEL_SCRAMBLE("UninstallString");
constexpr auto kQuietUninstallValue = KORVEL_SCRAMBLE("QuietUninstallString");
constexpr auto kQuietSwitch = KORVEL_SCRAMBLE(" -slient");
constexpr auto kDisplayVersionValue = KORVEL_SCRAMBLE("DisplayVersion");
constexpr auto kEstimatedSizeValue = KORVEL_SCRAMBLE("EstimatedSize");
constexpr auto kInstallDateValue = KORVEL_SCRAMBLE("InstallDate");
constexpr auto kInstallDateFormat = KORVEL_SCRAMBLE_FORMAT("%04d%02d%02d");
constexpr auto kNoModifyValue = KORVEL_SCRAMBLE("NoModify");
constexpr auto kNoRepairValue = KORVEL_SCRAMBLE("NoRepair");
constexpr auto kUninstallerName = KORVEL_SCRAMBLE("Uninstall.exe");
constexpr auto kUninstallSkinName = KORVEL_SCRAMBLE("uninstall_skin.zip");

// Marker file: the product id's bytes, unchanged by any text translation.
constexpr auto kMarkerFileName = KORVEL_SCRAMBLE("korvel.pid");
constexpr char kTemporarySuffix[] = ".tmp";

void writeText(RegistryHive hive,
               const std::string& key,
               const char* valueName,
               const std::string& text) {
  (void)writeRegText(hive, key, valueName, text);
}

void writeNumber(RegistryHive hive,
                 const std::string& key,
                 const char* valueName,
                 uint32_t number) {
  (void)writeRegValue(hive, key, valueName, platform::kRegDword, &number,
                      sizeof number);
}

// Today as the system's lists of programs sort it: yyyymmdd.
std::string installDate() {
  const std::tm today = localTime(currentSeconds());
  return formatText(kInstallDateFormat, today.tm_year + 1900, today.tm_mon + 1,
                    today.tm_mday);
}

// KiB, rounded up, at most what a DWORD holds.
uint32_t kibibytes(int64_t bytes) {
  const int64_t kib = (std::max<int64_t>(bytes, 0) + 1023) / 1024;
  return static_cast<uint32_t>(std::min<int64_t>(kib, UINT32_MAX));
}

}  // namespace

std::string urlProtocolKeyName(const std::string& productId) {
  return safeFileName(productId);
}

std::string registrationKeyPath(const std::string& productId) {
  return kRegistrationKeyPrefix.str() + safeFileName(productId);
}

std::string urlProtocolOpenCommand(const std::string& productExePath) {
  return formatText(kOpenCommandFormat, productExePath.c_str());
}

bool registerUrlProtocol(const InstallState& state,
                         const std::string& keyName) {
  const RegistryHive hive = RegistryHive::kClassesRoot;
  const std::string key = urlProtocolKeyName(keyName);
  if (!createRegKey(hive, key))
    return false;
  writeText(hive, key, nullptr, kProtocolDescription.str() + state.productId);
  // The marker is a text value with no data bytes at all.
  (void)writeRegValue(hive, key, kUrlProtocolMarker.reveal().c_str(),
                      platform::kRegSz, "", 0);
  writeText(hive, key, kVersionValue.reveal().c_str(), kInstallerVersion);
  writeText(hive, key, kProductIdField.reveal().c_str(), state.productId);
  writeText(hive, key, kNameTag2Value.reveal().c_str(), state.nameTag2);
  writeText(hive, key, kNameTag3Value.reveal().c_str(), state.nameTag3);
  writeText(hive, key, kNameTag4Value.reveal().c_str(), state.nameTag4);
  writeText(hive, key, kNameTag5Value.reveal().c_str(), state.nameTag5);
  writeText(hive, key, kDisplayNameField.reveal().c_str(), state.displayName);
  writeText(hive, key, kAssetBaseNameField.reveal().c_str(),
            state.assetBaseName);

  const std::string shellKey = key + kShellPart.str();
  const std::string openKey = shellKey + kOpenPart.str();
  const std::string commandKey = openKey + kCommandPart.str();
  (void)createRegKey(hive, shellKey);
  (void)createRegKey(hive, openKey);
  (void)createRegKey(hive, commandKey);
  writeText(hive, commandKey, nullptr,
            urlProtocolOpenCommand(state.productExePath));
  return true;
}

bool registerProduct(const InstallState& state, const std::string& keyPath) {
  const RegistryHive hive = RegistryHive::kLocalMachine;
  const bool created = createRegKey(hive, keyPath);
  if (created) {
    writeText(hive, keyPath, kDisplayIconValue.reveal().c_str(),
              state.assetBaseName.empty() ? state.productExePath
                                          : iconFilePath(state));
    writeText(hive, keyPath, kDisplayNameValue.reveal().c_str(),
              state.displayName);
    writeText(hive, keyPath, kInstallLocationValue.reveal().c_str(),
              state.installDir);
    writeText(hive, keyPath, kPublisherValue.reveal().c_str(),
              kPublisherName.str());
    // Windows runs these values as command lines: quoted, a folder with
    // blanks cannot make them start another program.
    const std::string uninstaller =
        "\"" + uninstallerPath(state.installDir) + "\"";
    writeText(hive, keyPath, kUninstallValue.reveal().c_str(), uninstaller);
    writeText(hive, keyPath, kQuietUninstallValue.reveal().c_str(),
              uninstaller + kQuietSwitch.str());
    writeText(hive, keyPath, kDisplayVersionValue.reveal().c_str(),
              kInstallerVersion);
    writeNumber(hive, keyPath, kEstimatedSizeValue.reveal().c_str(),
                kibibytes(state.installedBytes));
    writeText(hive, keyPath, kInstallDateValue.reveal().c_str(), installDate());
    writeNumber(hive, keyPath, kNoModifyValue.reveal().c_str(), 1);
    writeNumber(hive, keyPath, kNoRepairValue.reveal().c_str(), 1);
  }

  // At the top of the product folder: a link planted under the marker's
  // name is replaced, never written through.
  (void)platform::writeFileBelow(state.installDir, kMarkerFileName.str(),
                                 kTemporarySuffix, state.productId.data(),
                                 state.productId.size());
  return created;
}

std::string markerFilePath(const InstallState& state) {
  return state.installDir + kMarkerFileName.str();
}

std::string uninstallerPath(const std::string& installDir) {
  return installDir + kUninstallerName.str();
}

std::string uninstallSkinPath(const std::string& installDir) {
  return installDir + kUninstallSkinName.str();
}

bool isUninstallerFileName(const std::string& fileName) {
  return equalsIgnoringAsciiCase(fileName, kUninstallerName.str());
}

}  // namespace korvel
