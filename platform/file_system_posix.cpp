#include "platform/file_system.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel {
namespace platform {

bool pathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string tempFolder() {
  const char* dir = getenv("TMPDIR");
  std::string folder = (dir != nullptr && dir[0] != '\0') ? dir : "/tmp";
  if (folder.back() != '/')
    folder.push_back('/');
  return folder;
}

bool createFolders(const std::string& path) {
  if (path.empty())
    return false;
  // Every prefix that ends before a separator, from the top down, then the
  // whole path. A level that cannot be created is passed over (an existing
  // folder in a parent that forbids creation fails harmlessly); a real
  // failure shows in the final test.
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

bool removeFile(const std::string& path) {
  // On POSIX a file's own mode does not protect it from deletion.
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool replaceFile(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace platform
}  // namespace korvel
