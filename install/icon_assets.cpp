#include "install/icon_assets.h"

#include <functional>

#include "common/build_settings.h"
#include "common/file_util.h"
#include "common/safe_file_name.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "download/download_manager.h"
#include "install/shortcut.h"
#include "platform/file_system.h"

namespace korvel {

namespace {

constexpr auto kIconSuffix = KORVEL_SCRAMBLE(".ico");
constexpr auto kSecondAssetSuffix = KORVEL_SCRAMBLE(".png");
// The place of the asset base name in the URL templates.
constexpr char kNameField[] = "%s";
constexpr char kTemporarySuffix[] = ".tmp";

// The asset base name as one piece of a URL path: its UTF-8 form with
// every byte outside the unreserved characters percent-encoded, so that a
// name cannot add path levels, a query or a fragment.
std::string urlPiece(const std::string& ansiName) {
  return percentEncoded(ansiToUtf8(ansiName));
}

std::string assetFileName(const InstallState& state,
                          const std::string& suffix) {
  return safeFileName(state.assetBaseName + suffix);
}

std::string assetFilePath(const InstallState& state,
                          const std::string& suffix) {
  return state.installDir + assetFileName(state, suffix);
}

// Makes the asset file `name` of the product folder with `write`, through
// a temporary name: a link planted under either name is replaced, never
// written through.
void placeAsset(const InstallState& state,
                const std::string& name,
                const std::function<bool(const std::string& path)>& write) {
  (void)platform::replaceFileBelow(state.installDir, name, kTemporarySuffix,
                                   write);
}

}  // namespace

std::string iconFilePath(const InstallState& state) {
  return assetFilePath(state, kIconSuffix.str());
}

std::string secondAssetFilePath(const InstallState& state) {
  return assetFilePath(state, kSecondAssetSuffix.str());
}

std::string iconAssetUrl(const std::string& assetBaseName) {
  return replaceAll(settings::resolveServer(profile::kProductIconUrl),
                    kNameField, urlPiece(assetBaseName));
}

std::string secondAssetUrl(const std::string& assetBaseName) {
  return replaceAll(settings::resolveServer(profile::kProductAssetUrl),
                    kNameField, urlPiece(assetBaseName));
}

void fetchIconAssets(const InstallState& state, CDownloadManager& downloads) {
  const std::string iconName = assetFileName(state, kIconSuffix.str());
  if (state.idDefaulted) {
    placeAsset(state, iconName, [](const std::string& path) {
      return saveOwnIcon(path, kOwnIconGroupId);
    });
    return;
  }
  const auto fetch = [&downloads](const std::string& url) {
    return [&downloads, url](const std::string& path) {
      downloads.downloadFile(url, path);
      return fileExists(path);
    };
  };
  placeAsset(state, assetFileName(state, kSecondAssetSuffix.str()),
             fetch(secondAssetUrl(state.assetBaseName)));
  placeAsset(state, iconName, fetch(iconAssetUrl(state.assetBaseName)));
}

}  // namespace korvel
