#include "platform/file_system.h"

#include <errno.h>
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

}  // namespace platform
}  // namespace korvel
