#include "platform/bounded_output.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "platform/posix_support.h"

namespace korvel {
namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 0.
int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - Clock::now())
                        .count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Holds SIGPIPE back on the calling thread while it lives. A SIGPIPE that a
// write raises meanwhile is taken away again, unless one was pending
// already, which is left for whoever it was meant for.
class HeldPipeSignal {
 public:
  HeldPipeSignal() {
    sigemptyset(&pipeSignal_);
    sigaddset(&pipeSignal_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    held_ = pthread_sigmask(SIG_BLOCK, &pipeSignal_, &previous_) == 0;
  }
  ~HeldPipeSignal() {
    if (!held_)
      return;
    if (raised_ && !wasPending_) {
      const struct timespec now = {0, 0};
      while (sigtimedwait(&pipeSignal_, nullptr, &now) == -1 &&
             errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  HeldPipeSignal(const HeldPipeSignal&) = delete;
  HeldPipeSignal& operator=(const HeldPipeSignal&) = delete;

  // A write failed with EPIPE, so the signal was raised.
  void noteRaised() { raised_ = true; }

 private:
  sigset_t pipeSignal_;
  sigset_t previous_;
  bool wasPending_ = false;
  bool held_ = false;
  bool raised_ = false;
};

}  // namespace

struct BoundedOutput::Channel {
  posix::ScopedFd fd;
};

BoundedOutput::BoundedOutput() = default;
BoundedOutput::~BoundedOutput() = default;
BoundedOutput::BoundedOutput(BoundedOutput&&) noexcept = default;
BoundedOutput& BoundedOutput::operator=(BoundedOutput&&) noexcept = default;

bool BoundedOutput::open(const std::string& path, std::string* reason) {
  channel_.reset();
  // Non-blocking: a FIFO without a reader fails at once (ENXIO) instead of
  // waiting for one, and a full pipe answers EAGAIN.
  const int fd = ::open(
      posix::systemText(path).c_str(),
      O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (reason != nullptr)
      *reason =
          errno == ENXIO ? "no process reads the pipe" : std::strerror(errno);
    return false;
  }
  channel_ = std::make_unique<Channel>();
  channel_->fd.reset(fd);
  return true;
}

bool BoundedOutput::isOpen() const {
  return channel_ && channel_->fd.isOpen();
}

BoundedOutput::Written BoundedOutput::write(std::string_view data,
                                            int timeoutMs) {
  if (!isOpen())
    return Written::kFailed;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(timeoutMs);
  HeldPipeSignal held;
  const int fd = channel_->fd.get();
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR)
      continue;
    if (errno == EPIPE) {
      held.noteRaised();
      return Written::kReaderGone;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return Written::kFailed;
    // Full: wait for room, as long as the time allows.
    struct pollfd room = {fd, POLLOUT, 0};
    int ready;
    do {
      ready = poll(&room, 1, millisecondsUntil(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0)
      return Written::kTimedOut;
    if (ready < 0)
      return Written::kFailed;
    if ((room.revents & (POLLERR | POLLHUP)) != 0 &&
        (room.revents & POLLOUT) == 0)
      return Written::kReaderGone;
  }
  return Written::kAll;
}

}  // namespace platform
}  // namespace korvel
