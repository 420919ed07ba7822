#include "platform/file_system.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/native_path.h"

namespace korvel {
namespace platform {

namespace fs = std::filesystem;

bool FileTraits::close(std::FILE* file) {
  return std::fclose(file) == 0;
}

bool writeFileAtomically(const std::string& path,
                         const std::string& temporary,
                         const void* data,
                         size_t size) {
  return replaceFileThrough(path, temporary, [&](const std::string& name) {
    File file = openFile(name, "wb");
    if (!file)
      return false;
    // One write of the whole; the stream's own buffer would only copy it.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    const bool written = std::fwrite(data, 1, size, file.get()) == size;
    return file.close() && written;
  });
}

FolderRemoval removeFolderIfEmpty(const std::string& path) {
  const fs::path folder = nativePathFromAnsi(path);
  std::error_code error;
  if (!fs::is_directory(folder, error))
    return FolderRemoval::kNoFolder;
  if (!fs::is_empty(folder, error) || error)
    return FolderRemoval::kNotEmpty;
  return fs::remove(folder, error) ? FolderRemoval::kRemoved
                                   : FolderRemoval::kFailed;
}

void removeEmptyFolders(std::vector<std::string> folders,
                        const std::function<void(const std::string& folder,
                                                 FolderRemoval)>& outcome) {
  std::sort(folders.begin(), folders.end(),
            [](const std::string& a, const std::string& b) {
              return a.size() > b.size();
            });
  for (const std::string& folder : folders) {
    const FolderRemoval removal = removeFolderIfEmpty(folder);
    if (outcome)
      outcome(folder, removal);
  }
}

void forEachInFolder(
    const std::string& folder,
    const std::function<bool(const fs::directory_entry&)>& visit) {
  std::error_code error;
  for (fs::directory_iterator it(nativePathFromAnsi(folder), error), end;
       !error && it != end; it.increment(error)) {
    if (!visit(*it))
      return;
  }
}

}  // namespace platform
}  // namespace korvel
