#include "app/skin.h"

#include <cstdio>

#include "common/build_settings.h"
#include "common/cancellation.h"
#include "common/log.h"
#include "common/safe_file_name.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "download/http_client.h"
#include "download/source_folder.h"
#include "platform/file_system.h"
#include "uikit/paint_manager.h"

namespace korvel {

namespace {

constexpr size_t kMaxAddressLength = 1024;

constexpr auto kDefaultProductId = KORVEL_SCRAMBLE("korvel");
constexpr auto kArchiveName = KORVEL_SCRAMBLE("skin.zip");
constexpr auto kResourceList = KORVEL_SCRAMBLE("resources.xml");
constexpr auto kAddressLog = KORVEL_SCRAMBLE_FORMAT("skin: %s\n");
constexpr auto kFailureLog =
    KORVEL_SCRAMBLE_FORMAT("skin download failed: %s\n");
constexpr auto kFromFolderLog =
    KORVEL_SCRAMBLE_FORMAT("skin: from the source folder, %s\n");
constexpr auto kFolderLacksLog = KORVEL_SCRAMBLE_FORMAT(
    "skin: the source folder %s has none for %s; it comes from the "
    "network\n");
constexpr auto kSkinsFolder = KORVEL_SCRAMBLE("skins/");

std::string g_skinArchivePath;

}  // namespace

const std::string& skinArchivePath() {
  return g_skinArchivePath;
}

std::string skinAddress(const std::string& productId, bool testEnvironment) {
  const std::string format =
      testEnvironment ? settings::resolveServer(profile::kSkinUrlTest)
                      : settings::resolveServer(profile::kSkinUrlProduction);
  // The id comes from the installer's file name, which anyone can rename:
  // escaped, it cannot reach another path, a query or another host.
  const std::string id = percentEncoded(productId);
  // The format's one "%s" takes the id; the result is cut to the address
  // buffer, as the format's printf would do.
  std::string address;
  const size_t at = format.find("%s");
  if (at == std::string::npos)
    address = format;
  else
    address = format.substr(0, at) + id + format.substr(at + 2);
  if (address.size() > kMaxAddressLength - 1)
    address.resize(kMaxAddressLength - 1);
  return address;
}

std::string skinInFolder(const std::string& productId) {
  return kSkinsFolder.str() + safeFileName(productId) + ".zip";
}

// Copies the source folder's skin of `productId`, else its "korvel" skin,
// to skinArchivePath(); false when it has neither (or the copy fails).
bool skinFromFolder(const std::string& productId, const std::string& folder) {
  const SourceFolder source(folder);
  for (const std::string& id : {productId, kDefaultProductId.str()}) {
    const std::string path = source.documentPath(skinInFolder(id));
    const int64_t size = path.empty() ? -1 : platform::fileSize(path);
    // As large as a download may be, and no larger.
    if (size < 0 || size > kFileDownloadLimit)
      continue;
    if (platform::copyFile(path, g_skinArchivePath)) {
      logLine(kFromFolderLog, path.c_str());
      return true;
    }
  }
  logLine(kFolderLacksLog, source.path().c_str(), productId.c_str());
  return false;
}

bool downloadSkin(const std::string& productId,
                  bool testEnvironment,
                  const std::string& sourceFolder,
                  const Cancellation* cancel) {
  g_skinArchivePath = platform::tempFolder() + kArchiveName.str();
  if (!sourceFolder.empty() && skinFromFolder(productId, sourceFolder))
    return true;
  CHttpClient client;
  client.setCancellation(cancel);
  const std::string address = skinAddress(productId, testEnvironment);
  logLine(kAddressLog, address.c_str());
  client.reset(address.c_str());
  if (client.downloadToFile(g_skinArchivePath.c_str()))
    return true;
  const std::string fallback = kDefaultProductId.str();
  if (!equalsIgnoringAsciiCase(productId, fallback) && !isCancelled(cancel))
    // The folder was asked for both skins already.
    return downloadSkin(fallback, testEnvironment, std::string(), cancel);
  logLine(kFailureLog, client.lastError().c_str());
  return false;
}

void setupUiResources() {
  uikit::PaintManager::setResourceType(uikit::ResourceType::kZip);
  // A faulty archive shows up when the first window is built; the kit then
  // ends the process with its message.
  (void)uikit::PaintManager::setResourceZip(g_skinArchivePath, true, "");
  (void)uikit::PaintManager::loadResource(kResourceList.str(), nullptr);
}

bool useSkinArchive(const std::string& path) {
  g_skinArchivePath = path;
  uikit::PaintManager::setResourceType(uikit::ResourceType::kZip);
  if (!uikit::PaintManager::setResourceZip(g_skinArchivePath, true, ""))
    return false;
  (void)uikit::PaintManager::loadResource(kResourceList.str(), nullptr);
  return true;
}

}  // namespace korvel
