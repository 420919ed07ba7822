#include "platform/instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/posix_support.h"

namespace korvel {
namespace platform {

InstanceLock::InstanceLock() = default;

InstanceLock::~InstanceLock() {
  if (fd_ >= 0)
    close(fd_);
}

bool InstanceLock::create(const std::string& name) {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  alreadyExists_ = false;
  const std::string dir = posix::runtimeDirectory();
  if (dir.empty())
    return false;
  const std::string path = posix::joinPath(
      dir, "mutex-" + posix::encodeFileName(name, false) + ".lock");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return false;
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const bool held = errno == EWOULDBLOCK;
    close(fd);
    // Like a second handle to an existing mutex: the object exists, this
    // copy is not its first holder.
    alreadyExists_ = held;
    return held;
  }
  fd_ = fd;
  return true;
}

}  // namespace platform
}  // namespace korvel
