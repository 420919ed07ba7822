#include "install/icon_assets.h"

#include "common/build_settings.h"
#include "common/safe_file_name.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "download/download_manager.h"
#include "install/shortcut.h"

namespace korvel {

namespace {

constexpr auto kIconSuffix = KORVEL_SCRAMBLE(".ico");
constexpr auto kSecondAssetSuffix = KORVEL_SCRAMBLE(".png");
// The place of the asset base name in the URL templates.
constexpr char kNameField[] = "%s";

// The asset base name as one piece of a URL path: its UTF-8 form with
// every byte outside the unreserved characters percent-encoded, so that a
// name cannot add path levels, a query or a fragment.
std::string urlPiece(const std::string& ansiName) {
  return percentEncoded(ansiToUtf8(ansiName));
}

std::string assetFilePath(const InstallState& state,
                          const std::string& suffix) {
  return state.installDir + safeFileName(state.assetBaseName + suffix);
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
  if (state.idDefaulted) {
    (void)saveOwnIcon(iconFilePath(state), kOwnIconGroupId);
    return;
  }
  downloads.downloadFile(secondAssetUrl(state.assetBaseName),
                         secondAssetFilePath(state));
  downloads.downloadFile(iconAssetUrl(state.assetBaseName),
                         iconFilePath(state));
}

}  // namespace korvel
