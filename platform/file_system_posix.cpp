#include "platform/file_system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/posix_support.h"

namespace korvel {
namespace platform {

// Paths come in the ANSI code page and go to the system as UTF-8 (see
// posix_support.h).

bool pathExists(const std::string& path) {
  struct stat st;
  return stat(posix::systemText(path).c_str(), &st) == 0;
}

int64_t fileSize(const std::string& path) {
  struct stat st;
  if (stat(posix::systemText(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return -1;
  return static_cast<int64_t>(st.st_size);
}

std::string tempFolder() {
  std::string folder = posix::systemEnvironment("TMPDIR");
  if (folder.empty())
    folder = "/tmp";
  if (folder.back() != '/')
    folder.push_back('/');
  return posix::programText(folder);
}

bool createFolders(const std::string& ansiPath) {
  if (ansiPath.empty())
    return false;
  const std::string path = posix::systemText(ansiPath);
  // Every prefix that ends before a separator, from the top down, then the
  // whole path. A level that cannot be created is passed over (an existing
  // folder in a parent that forbids creation fails harmlessly); a real
  // failure shows in the final test. In UTF-8 no byte of a multi-byte
  // character can be taken for '/'.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/')
      continue;
    if (path[i - 1] == '/')
      continue;
    mkdir(path.substr(0, i).c_str(), 0777);
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

File openFile(const std::string& path, const char* mode) {
  return File(std::fopen(posix::systemText(path).c_str(), mode));
}

bool readFile(const std::string& path, std::string* contents) {
  return posix::readFile(posix::systemText(path), contents);
}

bool removeFile(const std::string& path) {
  // On POSIX a file's own mode does not protect it from deletion.
  return unlink(posix::systemText(path).c_str()) == 0 || errno == ENOENT;
}

bool removeFile(const std::string& path, std::string* reason) {
  if (removeFile(path))
    return true;
  if (reason != nullptr)
    *reason = std::strerror(errno);
  return false;
}

bool copyFile(const std::string& from, const std::string& to) {
  // copy_file gives the new file the source's mode bits.
  std::error_code error;
  std::filesystem::copy_file(posix::systemText(from), posix::systemText(to),
                             std::filesystem::copy_options::overwrite_existing,
                             error);
  return !error;
}

bool syncFile(std::FILE* file) {
  return file != nullptr && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
}

FolderRemoval removeFolderIfEmpty(const std::string& path) {
  const std::filesystem::path folder = posix::systemText(path);
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error))
    return FolderRemoval::kNoFolder;
  if (!std::filesystem::is_empty(folder, error) || error)
    return FolderRemoval::kNotEmpty;
  return std::filesystem::remove(folder, error) ? FolderRemoval::kRemoved
                                                : FolderRemoval::kFailed;
}

bool removeFolderTree(const std::string& path) {
  // remove_all removes a link as itself and never follows it.
  std::error_code error;
  std::filesystem::remove_all(posix::systemText(path), error);
  return !error;
}

void forEachInFolder(const std::string& folder,
                     const std::function<bool(const FolderEntry&)>& visit) {
  const posix::ScopedDir listing(opendir(posix::systemText(folder).c_str()));
  if (!listing)
    return;
  while (const struct dirent* item = readdir(listing.get())) {
    const char* name = item->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
      continue;
    FolderEntry entry;
    entry.name = posix::programText(name);
    struct stat st;
    if (fstatat(dirfd(listing.get()), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.isFolder = S_ISDIR(st.st_mode);
      if (S_ISREG(st.st_mode))
        entry.size = static_cast<int64_t>(st.st_size);
    }
    if (!visit(entry))
      return;
  }
}

bool deleteFileAtRestart(const std::string& path) {
  return removeFile(path);
}

bool replaceFile(const std::string& from, const std::string& to) {
  return rename(posix::systemText(from).c_str(),
                posix::systemText(to).c_str()) == 0;
}

bool replaceFileThrough(
    const std::string& path,
    const std::string& temporary,
    const std::function<bool(const std::string& temporary)>& write) {
  return posix::replaceFileThrough(posix::systemText(path),
                                   posix::systemText(temporary),
                                   [&] { return write(temporary); });
}

std::string folderOfRelative(const std::string& relative) {
  const size_t last = relative.rfind('/');
  return last == std::string::npos ? std::string() : relative.substr(0, last);
}

std::string nameOfRelative(const std::string& relative) {
  const size_t last = relative.rfind('/');
  return last == std::string::npos ? relative : relative.substr(last + 1);
}

// The held folder is one descriptor: each level was opened relative to the
// one above with O_NOFOLLOW, and the acts are relative to the last one, so
// nothing above it is looked up again.
struct HeldFolder::Levels {
  posix::ScopedFd fd;
};

namespace {

// Opens the folder `name` of `parent` without following a link. On
// failure errno tells why: ELOOP or ENOTDIR for a link (judged again with
// fstatat by the caller), ENOENT for nothing there.
int openLevel(int parent, const std::string& name) {
  return openat(parent, name.c_str(),
                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool isLinkAt(int parent, const std::string& name) {
  struct stat st;
  return fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(st.st_mode);
}

}  // namespace

HeldFolder::HeldFolder(const std::string& root,
                       const std::string& relative,
                       bool create)
    : levels_(std::make_unique<Levels>()) {
  std::string walked = root;  // the levels entered so far
  if (!walked.empty() && walked.back() != '/')
    walked.push_back('/');
  path_ = walked + relative;
  if (!relative.empty() && path_.back() != '/')
    path_.push_back('/');
  // The root is opened as its path says: the user chose it.
  levels_->fd.reset(open(posix::systemText(root).c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!levels_->fd) {
    walk_ = errno == ENOENT ? FolderWalk::kMissing : FolderWalk::kFailed;
    stoppedAt_ = root;
    return;
  }
  // In UTF-8 no byte of a multi-byte character can be taken for '/'.
  const std::string system = posix::systemText(relative);
  size_t start = 0;
  while (start < system.size()) {
    size_t end = system.find('/', start);
    if (end == std::string::npos)
      end = system.size();
    const std::string name = system.substr(start, end - start);
    const std::string ansiName = posix::programText(name);
    start = end + 1;
    if (name.empty() || name == ".")
      continue;
    const std::string levelPath = walked + ansiName;
    const int parent = levels_->fd.get();
    int fd = openLevel(parent, name);
    if (fd < 0 && errno == ENOENT && create) {
      // EEXIST: made meanwhile; the open judges what it is.
      if (mkdirat(parent, name.c_str(), 0777) == 0 || errno == EEXIST)
        fd = openLevel(parent, name);
    }
    if (fd < 0) {
      const int error = errno;
      stoppedAt_ = levelPath;
      if (error == ELOOP || isLinkAt(parent, name))
        walk_ = FolderWalk::kThroughLink;
      else if (error == ENOENT || error == ENOTDIR)
        walk_ = FolderWalk::kMissing;
      else
        walk_ = FolderWalk::kFailed;
      levels_->fd.reset();
      return;
    }
    levels_->fd.reset(fd);
    walked = levelPath + '/';
  }
  walk_ = FolderWalk::kHeld;
  path_ = walked;
}

HeldFolder::~HeldFolder() = default;
HeldFolder::HeldFolder(HeldFolder&&) noexcept = default;
HeldFolder& HeldFolder::operator=(HeldFolder&&) noexcept = default;

std::string HeldFolder::entryPath(const std::string& name) const {
  if (!held())
    return std::string();
  return "/proc/self/fd/" + std::to_string(levels_->fd.get()) + "/" + name;
}

bool HeldFolder::isLink(const std::string& name) const {
  return held() && isLinkAt(levels_->fd.get(), posix::systemText(name));
}

EntryKind HeldFolder::entryKind(const std::string& name) const {
  struct stat st;
  if (!held() || fstatat(levels_->fd.get(), posix::systemText(name).c_str(),
                         &st, AT_SYMLINK_NOFOLLOW) != 0)
    return EntryKind::kNone;
  if (S_ISLNK(st.st_mode))
    return EntryKind::kLink;
  return S_ISDIR(st.st_mode) ? EntryKind::kFolder : EntryKind::kFile;
}

bool HeldFolder::moveEntryTo(const std::string& from,
                             const HeldFolder& to,
                             const std::string& toName) const {
  // renameat renames the entry itself and, between two descriptors, never
  // looks a level up again; across volumes it fails (EXDEV).
  return held() && to.held() &&
         renameat(levels_->fd.get(), posix::systemText(from).c_str(),
                  to.levels_->fd.get(), posix::systemText(toName).c_str()) == 0;
}

File HeldFolder::createEntry(const std::string& name) const {
  if (!held())
    return File();
  // O_EXCL with O_CREAT fails on any entry of that name, a link too,
  // without following it.
  posix::ScopedFd fd(
      openat(levels_->fd.get(), posix::systemText(name).c_str(),
             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd)
    return File();
  std::FILE* stream = fdopen(fd.get(), "wb");
  if (stream == nullptr)
    return File();
  fd.release();  // the stream owns it now
  return File(stream);
}

bool HeldFolder::syncEntries() const {
  return held() && fsync(levels_->fd.get()) == 0;
}

EntryRemoval HeldFolder::removeEntry(const std::string& name,
                                     std::string* reason) const {
  if (!held())
    return EntryRemoval::kFailed;
  const std::string system = posix::systemText(name);
  struct stat st;
  if (fstatat(levels_->fd.get(), system.c_str(), &st, AT_SYMLINK_NOFOLLOW) !=
      0) {
    if (errno == ENOENT)
      return EntryRemoval::kNothing;
  } else if (S_ISDIR(st.st_mode)) {
    if (reason != nullptr)
      *reason = "a folder";
    return EntryRemoval::kFailed;
  }
  // Without AT_REMOVEDIR unlinkat removes a file or a link as itself.
  if (unlinkat(levels_->fd.get(), system.c_str(), 0) == 0)
    return EntryRemoval::kRemoved;
  if (errno == ENOENT)
    return EntryRemoval::kNothing;
  if (reason != nullptr)
    *reason = std::strerror(errno);
  return EntryRemoval::kFailed;
}

bool HeldFolder::renameEntry(const std::string& from,
                             const std::string& to) const {
  return held() &&
         renameat(levels_->fd.get(), posix::systemText(from).c_str(),
                  levels_->fd.get(), posix::systemText(to).c_str()) == 0;
}

FolderRemoval HeldFolder::removeFolderIfEmpty(const std::string& name) const {
  if (!held())
    return walk_ == FolderWalk::kThroughLink ? FolderRemoval::kThroughLink
                                             : FolderRemoval::kNoFolder;
  const std::string system = posix::systemText(name);
  struct stat st;
  if (fstatat(levels_->fd.get(), system.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return FolderRemoval::kNoFolder;
  if (S_ISLNK(st.st_mode)) {
    return unlinkat(levels_->fd.get(), system.c_str(), 0) == 0
               ? FolderRemoval::kLinkRemoved
               : FolderRemoval::kFailed;
  }
  if (!S_ISDIR(st.st_mode))
    return FolderRemoval::kNoFolder;
  // rmdir refuses a folder that holds something; no listing is needed.
  if (unlinkat(levels_->fd.get(), system.c_str(), AT_REMOVEDIR) == 0)
    return FolderRemoval::kRemoved;
  return errno == ENOTEMPTY || errno == EEXIST ? FolderRemoval::kNotEmpty
                                               : FolderRemoval::kFailed;
}

}  // namespace platform
}  // namespace korvel
