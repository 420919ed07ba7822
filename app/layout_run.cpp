#include "app/layout_run.h"

#include "app/skin.h"
#include "common/exit_codes.h"
#include "common/log.h"
#include "common/scrambled_text.h"
#include "download/download_manager.h"
#include "download/http_client.h"
#include "download/source_folder.h"
#include "install/install_controller.h"
#include "install/installer_identity.h"
#include "install/setup_options.h"
#include "install/startup_switches.h"
#include "platform/file_system.h"
#include "platform/module.h"

namespace korvel {

namespace {

constexpr auto kSkinLaidOutLog = KORVEL_SCRAMBLE_FORMAT("layout: %s\n");
constexpr auto kNoSkinLog = KORVEL_SCRAMBLE_FORMAT(
    "#### layout: no skin for %s; an install from the folder asks the "
    "network for it\n");
constexpr auto kIncompleteLog = KORVEL_SCRAMBLE_FORMAT(
    "layout incomplete: %llu of %llu packages, skin %s\n");

// Copies the downloaded skin into the layout folder as the skin of
// `productId`; false when it cannot.
bool layOutSkin(const std::string& folder, const std::string& productId) {
  const std::string path =
      SourceFolder(folder).documentPath(skinInFolder(productId));
  const std::string temporary = path + ".tmp";
  if (path.empty() ||
      !platform::createFolders(
          path.substr(0, path.rfind(platform::kPathSeparator))) ||
      !platform::replaceFileThrough(path, temporary, [](const std::string& to) {
        return platform::copyFile(skinArchivePath(), to);
      }))
    return false;
  logLine(kSkinLaidOutLog, path.c_str());
  return true;
}

}  // namespace

int runLayout(const SetupOptions& options) {
  // The start of an install's run, without its window: the console, the
  // environment, the HTTP library and the installer's identity.
  openDebugConsole();
  const bool testEnvironment = readTestEnvironmentFlag();
  CHttpClient::globalInit();
  const InstallerIdentity identity = readInstallerIdentity();

  CDownloadManager manager;
  int status = CDownloadManager::kFinished;
  manager.runLayout(options.layoutFolder(),
                    [&status](int code, const char*) { status = code; });
  if (status != CDownloadManager::kFinished)
    return exitCodeForFailure(status);
  // The skin the product id shows, under that id: an install from the
  // folder needs no network for it either.
  const bool skin = downloadSkin(identity.productId, testEnvironment) &&
                    layOutSkin(options.layoutFolder(), identity.productId);
  if (!skin)
    logLine(kNoSkinLog, identity.productId.c_str());
  if (skin && manager.everyFileLaidOut())
    return kExitOk;
  logLine(kIncompleteLog,
          static_cast<unsigned long long>(manager.laidOutFiles()),
          static_cast<unsigned long long>(manager.fileCount()),
          skin ? "laid out" : "missing");
  return kExitIncompleteInstall;
}

}  // namespace korvel
