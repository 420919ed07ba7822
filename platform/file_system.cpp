#include "platform/file_system.h"

#include <algorithm>
#include <utility>

namespace korvel {
namespace platform {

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
    // close() stands first so that it runs after a short write too, and before the replacement.
    // With size 0 the count 0 matches and an empty file is written.
    return file.close() && written;
  });
}

void removeEmptyFolders(std::vector<std::string> folders,
                        const std::function<void(const std::string& folder,
                                                 FolderRemoval)>& outcome) {
  // A sub-folder's path is longer than its parent's: a/b/c (5) comes before a/b (3). Paths of
  // equal length cannot contain one another, so their order does not matter. The list is a copy;
  // the caller's order stays.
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

std::string walkFailureText(const HeldFolder& folder) {
  switch (folder.walk()) {
    case FolderWalk::kHeld:
      return std::string();
    case FolderWalk::kThroughLink:
      return "refused, it passes through the link " + folder.stoppedAt();
    case FolderWalk::kMissing:
      return folder.stoppedAt() + " is missing";
    // Shares the closing return, which also gives the function a result after the switch.
    case FolderWalk::kFailed:
      break;
  }
  return folder.stoppedAt() + " can't be opened";
}

EntryRemoval removeFileBelow(const std::string& root,
                             const std::string& relative,
                             std::string* reason) {
  // Nothing is created for a removal. For data/cache/a.bin the walk holds data/cache, and a.bin is
  // removed in it.
  const HeldFolder folder(root, folderOfRelative(relative), false);
  // Tested before held(): with its folder missing the file is already absent, which is no failure,
  // and *reason stays as it was.
  if (folder.walk() == FolderWalk::kMissing)
    return EntryRemoval::kNothing;
  if (!folder.held()) {
    if (reason != nullptr)
      *reason = walkFailureText(folder);
    return EntryRemoval::kFailed;
  }
  return folder.removeEntry(nameOfRelative(relative), reason);
}

void removeEmptyFoldersBelow(
    const std::string& root,
    std::vector<std::string> folders,
    const std::function<void(const std::string& folder, FolderRemoval)>&
        outcome) {
  std::sort(folders.begin(), folders.end(),
            [](const std::string& a, const std::string& b) {
              return a.size() > b.size();
            });
  for (const std::string& relative : folders) {
    // Held for one round only. While a/b is removed its parent a is open; that handle is gone when
    // a's own turn comes, with the root as parent. On Windows a held level could not be removed.
    const HeldFolder parent(root, folderOfRelative(relative), false);
    // Stays the answer when the parent is missing or cannot be opened.
    FolderRemoval removal = FolderRemoval::kNoFolder;
    if (parent.held())
      removal = parent.removeFolderIfEmpty(nameOfRelative(relative));
    else if (parent.walk() == FolderWalk::kThroughLink)
      removal = FolderRemoval::kThroughLink;
    if (outcome)
      outcome(parent.path() + nameOfRelative(relative), removal);
  }
}

FolderWalk createFoldersBelow(const std::string& root,
                              const std::string& relative,
                              std::string* stoppedAt) {
  // The levels are released on return, so a later write walks down again and checks them anew.
  const HeldFolder folder(root, relative, true);
  if (stoppedAt != nullptr)
    *stoppedAt = folder.stoppedAt();
  return folder.walk();
}

bool replaceFileBelow(
    const std::string& root,
    const std::string& relative,
    const std::string& temporarySuffix,
    const std::function<bool(const std::string& temporary)>& write,
    std::string* reason) {
  // The folder has to exist already; createFoldersBelow makes it.
  const HeldFolder folder(root, folderOfRelative(relative), false);
  if (!folder.held()) {
    if (reason != nullptr)
      *reason = walkFailureText(folder);
    return false;
  }
  const std::string name = nameOfRelative(relative);
  const std::string temporary = name + temporarySuffix;
  // Whatever is at the temporary name (a link planted there too) goes as
  // itself before the new file is made.
  if (folder.removeEntry(temporary, reason) == EntryRemoval::kFailed)
    return false;
  // write gets a full path and must have closed the file when it returns; renameEntry takes bare
  // names inside the held folder. The rename is tried only after write succeeds.
  if (write(folder.entryPath(temporary)) && folder.renameEntry(temporary, name))
    return true;
  // The file may never have been created, so the outcome is ignored; the null keeps this cleanup
  // from setting a reason.
  static_cast<void>(folder.removeEntry(temporary, nullptr));
  if (reason != nullptr)
    *reason = "can't be written";
  return false;
}

bool writeFileBelow(const std::string& root,
                    const std::string& relative,
                    const std::string& temporarySuffix,
                    const void* data,
                    size_t size,
                    std::string* reason) {
  return replaceFileBelow(
      root, relative, temporarySuffix,
      [&](const std::string& temporary) {
        // The name received here is already the entryPath of the held folder, so it is opened as
        // it is.
        File file = openFile(temporary, "wb");
        if (!file)
          return false;
        // Unbuffered, so a failed write shows in fwrite's count instead of waiting for the close.
        std::setvbuf(file.get(), nullptr, _IONBF, 0);
        const bool written = std::fwrite(data, 1, size, file.get()) == size;
        return file.close() && written;
      },
      reason);
}

}  // namespace platform
}  // namespace korvel
