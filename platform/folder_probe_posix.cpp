#include "platform/folder_probe.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/posix_support.h"

namespace korvel {
namespace platform {

namespace {

bool isFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The levels a probe made (system paths), removed again when it ends, the
// deepest first; a level that is no longer empty stays.
class MadeLevels {
 public:
  MadeLevels() = default;
  MadeLevels(const MadeLevels&) = delete;
  MadeLevels& operator=(const MadeLevels&) = delete;
  ~MadeLevels() {
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level)
      rmdir(level->c_str());
  }
  void add(const std::string& level) { levels_.push_back(level); }

 private:
  std::vector<std::string> levels_;
};

// Makes the level `level` (a system path) unless it is there already;
// kWritable when it is a folder afterwards.
FolderProbe::Outcome makeLevel(const std::string& level,
                               MadeLevels* made,
                               std::string* reason) {
  struct stat st;
  if (stat(level.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? FolderProbe::kWritable
                               : FolderProbe::kNotAFolder;
  if (mkdir(level.c_str(), 0777) == 0) {
    made->add(level);
    return FolderProbe::kWritable;
  }
  const int error = errno;
  // Someone else may have made it in the meantime.
  if (error == EEXIST)
    return isFolder(level) ? FolderProbe::kWritable : FolderProbe::kNotAFolder;
  *reason = std::strerror(error);
  return FolderProbe::kCannotMake;
}

}  // namespace

FolderProbe probeFolder(const std::string& folder,
                        const std::string& probePrefix) {
  FolderProbe probe;
  MadeLevels made;
  std::string path = posix::systemText(folder);
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  // Every prefix that ends before a separator, from the top down, then the
  // whole path. In UTF-8 no byte of a multi-byte character can be taken for
  // '/'.
  for (size_t i = 1; i <= path.size(); ++i) {
    if ((i < path.size() && path[i] != '/') || path[i - 1] == '/')
      continue;
    const std::string level = path.substr(0, i);
    probe.outcome = makeLevel(level, &made, &probe.reason);
    if (probe.outcome != FolderProbe::kWritable) {
      probe.path = posix::programText(level);
      return probe;
    }
  }
  // mkostemp makes the file with O_EXCL under a name it chooses, so it never
  // opens what was there; it is unlinked at once.
  const std::string pattern =
      posix::joinPath(path, posix::systemText(probePrefix) + "XXXXXX");
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const posix::ScopedFd file(mkostemp(name.data(), O_CLOEXEC));
  if (!file || unlink(name.data()) != 0) {
    probe.outcome = FolderProbe::kCannotWrite;
    probe.reason = std::strerror(errno);
    probe.path = folder;
    return probe;
  }
  probe.outcome = FolderProbe::kWritable;
  probe.reason.clear();
  return probe;
}

}  // namespace platform
}  // namespace korvel
