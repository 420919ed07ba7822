// The product's icon file in the install folder, provided in the finish
// step of the install: an installer whose file name carried a product id
// downloads the icon (and a second asset file) named after the asset base
// name that the product info gave; one without a product id writes out its
// own embedded icon.
//
// The asset base name comes from the server. It names files in the install
// folder, so the file names are given their safe form
// (common/safe_file_name.h), and it fills a URL, so it is percent-encoded
// there; ordinary names (letters, digits, '-', '.', '_', '~') are used as
// they are.

#ifndef INSTALL_ICON_ASSETS_H_
#define INSTALL_ICON_ASSETS_H_

#include <string>

#include "install/install_state.h"

namespace korvel {

class CDownloadManager;

// installDir + assetBaseName + the icon suffix (just the suffix when the
// asset base name is empty). The shortcut, the registration and the icon
// step all use this path.
std::string iconFilePath(const InstallState& state);

// installDir + assetBaseName + the second asset's suffix.
std::string secondAssetFilePath(const InstallState& state);

// The icon's and the second asset's addresses: the build's URL templates
// with the asset base name in place of "%s".
std::string iconAssetUrl(const std::string& assetBaseName);
std::string secondAssetUrl(const std::string& assetBaseName);

// Provides the icon file: with state.idDefaulted, the installer's own icon
// group 129 written as an ICO file at iconFilePath(); otherwise two
// downloads through `downloads` (second asset first, then the icon). Every
// failure is ignored: the file is then missing or partial, and the finish
// step goes on.
void fetchIconAssets(const InstallState& state, CDownloadManager& downloads);

}  // namespace korvel

#endif  // INSTALL_ICON_ASSETS_H_
