#include "platform/file_system.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/native_path.h"
#include "platform/scoped_handle_win.h"
#include "platform/text_codec.h"

namespace korvel {
namespace platform {

namespace {

bool isFolder(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Clears a read-only attribute so the file can be deleted or replaced.
void makeWritable(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
}

bool isSeparator(const std::string& path, size_t i) {
  return path[i] == '\\' || path[i] == '/';
}

// The system's short reason for a failed removal.
std::string removalReason(DWORD error) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "in use";
    case ERROR_ACCESS_DENIED:
      return "access denied";
    default:
      return "error " + std::to_string(error);
  }
}

bool notFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The offset of the last separator of `path`, found with CharNextA so that
// the second byte of a double-byte character is never taken for one;
// npos when it has none.
size_t lastSeparator(const std::string& path) {
  size_t last = std::string::npos;
  for (const char* p = path.c_str(); *p != '\0'; p = CharNextA(p)) {
    const size_t i = static_cast<size_t>(p - path.c_str());
    if (isSeparator(path, i))
      last = i;
  }
  return last;
}

// The components of `relative`, without empty and "." ones.
std::vector<std::string> componentsOf(const std::string& relative) {
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = relative.c_str(); *p != '\0';) {
    const char* next = CharNextA(p);
    if (*p == '\\' || *p == '/') {
      if (!part.empty() && part != ".")
        parts.push_back(part);
      part.clear();
    } else {
      part.append(p, next);
    }
    p = next;
  }
  if (!part.empty() && part != ".")
    parts.push_back(part);
  return parts;
}

// A level of a held folder is opened for listing (so that its sharing
// counts) and shared for reading and writing only: while it is held, no
// one can rename it, remove it or open it to be deleted. Without
// FILE_FLAG_OPEN_REPARSE_POINT the root is opened through a link of the
// user's own; every level below is opened as itself.
constexpr DWORD kLevelAccess =
    FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kLevelShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE openLevel(const std::string& path, bool asItself) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (asItself)
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return CreateFileA(path.c_str(), kLevelAccess, kLevelShare, nullptr,
                     OPEN_EXISTING, flags, nullptr);
}

// A C runtime descriptor, which owns the handle it was made over.
struct CrtFdTraits {
  using Handle = int;
  static Handle invalid() { return -1; }
  static bool isValid(Handle fd) { return fd >= 0; }
  static bool close(Handle fd) { return _close(fd) == 0; }
};
using ScopedCrtFd = ScopedGeneric<CrtFdTraits>;

bool isReparsePoint(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Calls `visit` with each entry of the folder `folder` (a wide path), "."
// and ".." left out, until it returns false. False when the folder cannot
// be listed.
bool listFolder(const std::wstring& folder,
                const std::function<bool(const WIN32_FIND_DATAW&)>& visit) {
  std::wstring pattern = folder;
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/')
    pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW data;
  ScopedFindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic,
                                         &data, FindExSearchNameMatch, nullptr,
                                         0));
  if (!find)
    return false;
  do {
    const wchar_t* name = data.cFileName;
    if (name[0] == L'.' &&
        (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0')))
      continue;
    if (!visit(data))
      return true;
  } while (FindNextFileW(find.get(), &data));
  return true;
}

// Removes what is at the wide path `path` and, for a real folder,
// everything below it first; a link or junction goes as itself.
bool removeTree(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return notFound(GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
      SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    return DeleteFileW(path.c_str()) != 0 || notFound(GetLastError());
  }
  if (!isReparsePoint(attributes)) {
    // The names first, then the removals: the listing is not changed
    // under its own feet.
    std::vector<std::wstring> inside;
    listFolder(path, [&](const WIN32_FIND_DATAW& entry) {
      inside.push_back(path + L'\\' + entry.cFileName);
      return true;
    });
    for (const std::wstring& entry : inside)
      removeTree(entry);
  }
  // A folder that still holds something stays, and says so here.
  return RemoveDirectoryW(path.c_str()) != 0 || notFound(GetLastError());
}

}  // namespace

bool pathExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int64_t fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return -1;
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string tempFolder() {
  std::vector<char> buffer(MAX_PATH + 1);
  DWORD n = GetTempPathA(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n > buffer.size()) {
    buffer.resize(n);
    n = GetTempPathA(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  if (n == 0 || n >= buffer.size())
    return std::string();
  return std::string(buffer.data(), n);
}

bool createFolders(const std::string& path) {
  if (path.empty())
    return false;
  // Every prefix that ends before a separator, from the top down, then the
  // whole path. Separators are found with CharNextA, so the second byte of a
  // double-byte character that happens to equal '\\' is not taken for one.
  // A level that cannot be created is passed over: drive roots, the server
  // and share of a UNC path, and existing folders whose parent forbids
  // creation all fail here harmlessly; a real failure shows in the end.
  std::vector<size_t> ends;
  for (const char* p = path.c_str(); *p != '\0'; p = CharNextA(p)) {
    size_t i = static_cast<size_t>(p - path.c_str());
    if (i > 0 && isSeparator(path, i) && !isSeparator(path, i - 1))
      ends.push_back(i);
  }
  ends.push_back(path.size());
  for (size_t end : ends)
    CreateDirectoryA(path.substr(0, end).c_str(), nullptr);
  return isFolder(path);
}

File openFile(const std::string& path, const char* mode) {
  // The C runtime's narrow paths are in the ANSI code page.
  return File(std::fopen(path.c_str(), mode));
}

bool readFile(const std::string& path, std::string* contents) {
  File file = openFile(path, "rb");
  if (!file)
    return false;
  std::string data;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file.get())) > 0)
    data.append(buffer, got);
  if (std::ferror(file.get()) != 0)
    return false;
  contents->swap(data);
  return true;
}

bool removeFile(const std::string& path) {
  makeWritable(path);
  if (DeleteFileA(path.c_str()))
    return true;
  return notFound(GetLastError());
}

bool removeFile(const std::string& path, std::string* reason) {
  if (removeFile(path))
    return true;
  const DWORD error = GetLastError();
  if (reason != nullptr)
    *reason = removalReason(error);
  return false;
}

bool copyFile(const std::string& from, const std::string& to) {
  makeWritable(to);
  return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

bool syncFile(std::FILE* file) {
  if (file == nullptr || std::fflush(file) != 0)
    return false;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

bool deleteFileAtRestart(const std::string& path) {
  return MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
}

bool replaceFile(const std::string& from, const std::string& to) {
  makeWritable(to);
  return MoveFileExA(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
}

FolderRemoval removeFolderIfEmpty(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return FolderRemoval::kNoFolder;
  bool empty = true;
  if (!listFolder(nativePathFromAnsi(path),
                  [&](const WIN32_FIND_DATAW&) {
                    empty = false;
                    return false;
                  }) ||
      !empty)
    return FolderRemoval::kNotEmpty;
  return RemoveDirectoryA(path.c_str()) ? FolderRemoval::kRemoved
                                        : FolderRemoval::kFailed;
}

bool removeFolderTree(const std::string& path) {
  std::wstring wide = nativePathFromAnsi(path);
  while (wide.size() > 1 && (wide.back() == L'\\' || wide.back() == L'/'))
    wide.pop_back();
  return removeTree(wide);
}

void forEachInFolder(const std::string& folder,
                     const std::function<bool(const FolderEntry&)>& visit) {
  listFolder(nativePathFromAnsi(folder), [&](const WIN32_FIND_DATAW& data) {
    FolderEntry entry;
    entry.name = wideToAnsi(data.cFileName);
    entry.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!entry.isFolder &&
        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      entry.size =
          (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    return visit(entry);
  });
}

bool replaceFileThrough(
    const std::string& path,
    const std::string& temporary,
    const std::function<bool(const std::string& temporary)>& write) {
  if (write(temporary) && replaceFile(temporary, path))
    return true;
  removeFile(temporary);
  return false;
}

std::string folderOfRelative(const std::string& relative) {
  const size_t last = lastSeparator(relative);
  return last == std::string::npos ? std::string() : relative.substr(0, last);
}

std::string nameOfRelative(const std::string& relative) {
  const size_t last = lastSeparator(relative);
  return last == std::string::npos ? relative : relative.substr(last + 1);
}

// Every level from the root down, held open until the HeldFolder goes:
// the acts use paths, which the held levels keep leading to the folders
// the walk checked.
struct HeldFolder::Levels {
  std::vector<ScopedHandle> handles;
};

HeldFolder::HeldFolder(const std::string& root,
                       const std::string& relative,
                       bool create)
    : levels_(std::make_unique<Levels>()) {
  std::string walked = root;  // the levels entered so far
  if (!walked.empty() && lastSeparator(walked) != walked.size() - 1)
    walked.push_back('\\');
  path_ = walked + relative;
  if (!relative.empty() && lastSeparator(path_) != path_.size() - 1)
    path_.push_back('\\');
  ScopedHandle top(openLevel(root, false));
  if (!top) {
    walk_ =
        notFound(GetLastError()) ? FolderWalk::kMissing : FolderWalk::kFailed;
    stoppedAt_ = root;
    return;
  }
  levels_->handles.push_back(std::move(top));
  for (const std::string& name : componentsOf(relative)) {
    const std::string levelPath = walked + name;
    ScopedHandle level(openLevel(levelPath, true));
    if (!level && notFound(GetLastError()) && create) {
      // ERROR_ALREADY_EXISTS: made meanwhile; the open judges what it is.
      if (CreateDirectoryA(levelPath.c_str(), nullptr) ||
          GetLastError() == ERROR_ALREADY_EXISTS)
        level.reset(openLevel(levelPath, true));
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!level) {
      walk_ =
          notFound(GetLastError()) ? FolderWalk::kMissing : FolderWalk::kFailed;
    } else if (!GetFileInformationByHandle(level.get(), &info)) {
      walk_ = FolderWalk::kFailed;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      walk_ = FolderWalk::kThroughLink;  // a junction or a symbolic link
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      walk_ = FolderWalk::kMissing;  // a file in the way
    } else {
      levels_->handles.push_back(std::move(level));
      walked = levelPath + '\\';
      continue;
    }
    stoppedAt_ = levelPath;
    levels_->handles.clear();
    return;
  }
  walk_ = FolderWalk::kHeld;
  path_ = walked;
}

HeldFolder::~HeldFolder() = default;
HeldFolder::HeldFolder(HeldFolder&&) noexcept = default;
HeldFolder& HeldFolder::operator=(HeldFolder&&) noexcept = default;

std::string HeldFolder::entryPath(const std::string& name) const {
  return held() ? path_ + name : std::string();
}

bool HeldFolder::isLink(const std::string& name) const {
  return held() && isReparsePoint(GetFileAttributesA((path_ + name).c_str()));
}

EntryKind HeldFolder::entryKind(const std::string& name) const {
  if (!held())
    return EntryKind::kNone;
  // The attributes of the entry itself: a link's own, not its target's.
  const DWORD attributes = GetFileAttributesA((path_ + name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return EntryKind::kNone;
  if (isReparsePoint(attributes))
    return EntryKind::kLink;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kFolder
                                                      : EntryKind::kFile;
}

bool HeldFolder::moveEntryTo(const std::string& from,
                             const HeldFolder& to,
                             const std::string& toName) const {
  if (!held() || !to.held())
    return false;
  const std::string target = to.path_ + toName;
  if (!isReparsePoint(GetFileAttributesA(target.c_str())))
    makeWritable(target);
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails: it is a
  // rename or nothing. A link moves as itself.
  return MoveFileExA((path_ + from).c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING) != 0;
}

File HeldFolder::createEntry(const std::string& name) const {
  if (!held())
    return File();
  // CREATE_NEW fails on any entry of that name; with
  // FILE_FLAG_OPEN_REPARSE_POINT a link there is not followed either.
  ScopedHandle handle(CreateFileA(
      (path_ + name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr));
  if (!handle)
    return File();
  ScopedCrtFd fd(_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()),
                                 _O_WRONLY | _O_BINARY));
  if (!fd)
    return File();
  handle.release();  // the descriptor owns it now
  std::FILE* stream = _fdopen(fd.get(), "wb");
  if (stream == nullptr)
    return File();
  fd.release();  // and now the stream
  return File(stream);
}

bool HeldFolder::syncEntries() const {
  return held();
}

EntryRemoval HeldFolder::removeEntry(const std::string& name,
                                     std::string* reason) const {
  if (!held())
    return EntryRemoval::kFailed;
  const std::string path = path_ + name;
  // The attributes of the entry itself: a link's own, not its target's.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES && notFound(GetLastError()))
    return EntryRemoval::kNothing;
  bool removed = false;
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (!isReparsePoint(attributes)) {
      if (reason != nullptr)
        *reason = "a folder";
      return EntryRemoval::kFailed;
    }
    // A junction or a link to a folder: RemoveDirectory removes the link
    // and leaves what it points at.
    removed = RemoveDirectoryA(path.c_str()) != 0;
  } else {
    if (!isReparsePoint(attributes))
      makeWritable(path);
    // DeleteFile removes a symbolic link itself.
    removed = DeleteFileA(path.c_str()) != 0;
  }
  if (removed)
    return EntryRemoval::kRemoved;
  const DWORD error = GetLastError();
  if (notFound(error))
    return EntryRemoval::kNothing;
  if (reason != nullptr)
    *reason = removalReason(error);
  return EntryRemoval::kFailed;
}

bool HeldFolder::renameEntry(const std::string& from,
                             const std::string& to) const {
  if (!held())
    return false;
  const std::string target = path_ + to;
  if (!isReparsePoint(GetFileAttributesA(target.c_str())))
    makeWritable(target);
  // A rename within one folder: a link at `to` is replaced as itself.
  return MoveFileExA((path_ + from).c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING) != 0;
}

FolderRemoval HeldFolder::removeFolderIfEmpty(const std::string& name) const {
  if (!held())
    return walk_ == FolderWalk::kThroughLink ? FolderRemoval::kThroughLink
                                             : FolderRemoval::kNoFolder;
  const std::string path = path_ + name;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return FolderRemoval::kNoFolder;
  if (isReparsePoint(attributes)) {
    return RemoveDirectoryA(path.c_str()) ? FolderRemoval::kLinkRemoved
                                          : FolderRemoval::kFailed;
  }
  return platform::removeFolderIfEmpty(path);
}

}  // namespace platform
}  // namespace korvel
