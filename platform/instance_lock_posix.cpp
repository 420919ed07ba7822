#include "platform/instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

#include "platform/posix_support.h"

namespace korvel {
namespace platform {

struct InstanceLock::Holder {
  posix::ScopedFd fd;
};

InstanceLock::InstanceLock() = default;

InstanceLock::~InstanceLock() = default;

bool InstanceLock::create(const std::string& name) {
  holder_.reset();
  alreadyExists_ = false;
  const std::string dir = posix::runtimeDirectory();
  if (dir.empty())
    return false;
  const std::string base =
      posix::joinPath(dir, "mutex-" + posix::encodeFileName(name, false));
  // Every holder keeps a shared lock on the lock file, so the named lock
  // exists while any holder is alive, as a mutex lasts while any handle to
  // it is open. Whether it existed is told by an exclusive lock, tried and
  // turned into a shared one under a guard file, so that two copies starting
  // together cannot both find it free.
  posix::FileLock guard(base + ".guard");
  if (!guard.locked())
    return false;
  posix::ScopedFd fd(open((base + ".lock").c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd)
    return false;
  int rc;
  do {
    rc = flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EWOULDBLOCK)
    return false;
  const bool existed = rc != 0;
  // Never blocks: nobody else holds the exclusive lock outside the guard.
  do {
    rc = flock(fd.get(), LOCK_SH);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0)
    return false;
  holder_.reset(new Holder{std::move(fd)});
  alreadyExists_ = existed;
  return true;
}

}  // namespace platform
}  // namespace korvel
