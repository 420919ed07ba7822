/*
 * Makes, recognises and removes symbolic links, converting each path to UTF-8 just before the
 * system call. Links to folders and to files share one helper, since a POSIX symbolic link doesn't
 * record which kind it leads to.
 */
#include "platform/file_links.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/text_codec.h"

namespace korvel {
namespace platform {

namespace {

// The program's ANSI paths as the system names files: UTF-8.
std::string systemPath(const std::string& path) {
  return platform::wideToUtf8(platform::ansiToWide(path.data(), path.size()));
}

bool makeLink(const std::string& link,
              const std::string& target,
              std::string* error) {
  // The target comes first in this call and need not exist; an existing entry at `link` makes it
  // fail.
  if (symlink(systemPath(target).c_str(), systemPath(link).c_str()) == 0)
    return true;
  *error = std::strerror(errno);
  return false;
}

}  // namespace

bool makeFolderLink(const std::string& link,
                    const std::string& target,
                    std::string* error) {
  return makeLink(link, target, error);
}

bool makeFileLink(const std::string& link,
                  const std::string& target,
                  std::string* error) {
  return makeLink(link, target, error);
}

bool isLink(const std::string& path) {
  struct stat st;
  // lstat describes the entry itself; stat would follow the link and describe its target.
  return lstat(systemPath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool removeLink(const std::string& path) {
  // The test comes first because unlink would delete an ordinary file just as well.
  return isLink(path) && unlink(systemPath(path).c_str()) == 0;
}

}  // namespace platform
}  // namespace korvel
