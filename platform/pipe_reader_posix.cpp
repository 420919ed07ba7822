#include "platform/pipe_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_support.h"

namespace korvel {
namespace platform {

struct PipeReader::End {
  std::string path;  // the FIFO, as the system names it
  posix::ScopedFd fd;
};

std::string pipePath(const std::string& folder, const std::string& name) {
  return posix::joinPath(folder, name);
}

PipeReader::PipeReader() = default;

PipeReader::~PipeReader() {
  close();
}

bool PipeReader::create(const std::string& path, size_t bufferBytes) {
  close();
  auto end = std::make_unique<End>();
  end->path = posix::systemText(path);
  if (mkfifo(end->path.c_str(), 0600) != 0)
    return false;
  // Non-blocking, so that the open does not wait for a writer; a read
  // before any writer came finds nothing, not the end.
  end->fd.reset(::open(end->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!end->fd) {
    unlink(end->path.c_str());
    return false;
  }
#ifdef F_SETPIPE_SZ
  if (bufferBytes > 0)
    fcntl(end->fd.get(), F_SETPIPE_SZ, static_cast<int>(bufferBytes));
#else
  (void)bufferBytes;
#endif
  end_ = std::move(end);
  return true;
}

PipeReader::Read PipeReader::read(std::string* data, int timeoutMs) {
  if (!end_ || !end_->fd)
    return Read::kFailed;
  struct pollfd ready = {end_->fd.get(), POLLIN, 0};
  int count;
  do {
    count = poll(&ready, 1, timeoutMs);
  } while (count < 0 && errno == EINTR);
  if (count == 0)
    return Read::kTimedOut;
  if (count < 0)
    return Read::kFailed;
  // Everything there is now, up to the end.
  bool got = false;
  for (;;) {
    char buffer[4096];
    const ssize_t n = ::read(end_->fd.get(), buffer, sizeof(buffer));
    if (n > 0) {
      data->append(buffer, static_cast<size_t>(n));
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return got ? Read::kData : Read::kTimedOut;
    if (n == 0)
      return got ? Read::kData : Read::kEnded;
    return got ? Read::kData : Read::kFailed;
  }
}

void PipeReader::close() {
  if (!end_)
    return;
  end_->fd.reset();
  unlink(end_->path.c_str());
  end_.reset();
}

}  // namespace platform
}  // namespace korvel
