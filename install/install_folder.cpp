/*
 * Builds the product folder's path by appending to a copy of the folder text, creating missing
 * levels on the way when a callback is given.
 */
#include "install/install_folder.h"

#include "common/file_util.h"
#include "common/safe_file_name.h"
#include "platform/module.h"

namespace korvel {

std::string productFolder(
    const std::string& folderText,
    const std::string& productId,
    const std::function<void(const std::string&)>& createFolder) {
  std::string folder = folderText;
  if (folder.empty() || folder.back() != platform::kPathSeparator)
    folder += platform::kPathSeparator;
  // Outer folder first, because the product folder is created inside it.
  if (createFolder && !fileExists(folder))
    createFolder(folder);
  folder += safeFileName(productId);
  folder += platform::kPathSeparator;
  if (createFolder && !fileExists(folder))
    createFolder(folder);
  return folder;
}

}  // namespace korvel
