#include "platform/stop_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/posix_support.h"

namespace korvel {
namespace platform {

namespace {

// What the pipe carries: a stop request, and the end of the watch.
constexpr char kRequest = 's';
constexpr char kEndWatch = 'q';

// The pipe from the signal handler to the watching thread, made once and
// kept until the process ends: a signal may arrive at any moment, also
// while a watch ends, and its handler must never write into a descriptor
// that was closed and given to another file since.
struct RequestPipe {
  posix::ScopedFd read;
  posix::ScopedFd write;
};

RequestPipe* requestPipe() {
  static RequestPipe* const pipe = [] {
    auto* made = new RequestPipe;
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      made->read.reset(fds[0]);
      made->write.reset(fds[1]);
      // A flood of signals never blocks the handler: a full pipe holds a
      // request already.
      ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    }
    return made;
  }();
  return pipe;
}

// The write end, read by the handler without any lock; -1 when none.
// Lock-free, and so safe to read in a signal handler.
std::atomic<int> g_requestFd{-1};
static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler reads it");

void onStopSignal(int) {
  const int saved = errno;
  const char byte = kRequest;
  const int fd = g_requestFd.load();
  if (fd >= 0)
    static_cast<void>(::write(fd, &byte, 1));
  errno = saved;
}

constexpr int kSignals[] = {SIGINT, SIGTERM};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

}  // namespace

struct StopSignals::State {
  std::mutex lock;  // start() and stop()
  std::thread watcher;
  struct sigaction previous[kSignalCount] = {};
};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {}

StopSignals::~StopSignals() {
  stop();
}

bool StopSignals::watching() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->watcher.joinable();
}

bool StopSignals::start(Handler handler) {
  std::lock_guard<std::mutex> guard(state_->lock);
  if (state_->watcher.joinable())
    return false;
  RequestPipe* pipe = requestPipe();
  if (!pipe->read.isOpen() || !pipe->write.isOpen())
    return false;
  g_requestFd.store(pipe->write.get());
  const int readFd = pipe->read.get();
  try {
    state_->watcher = std::thread([readFd, handler = std::move(handler)] {
      bool called = false;
      for (;;) {
        char byte = 0;
        const ssize_t got = ::read(readFd, &byte, 1);
        if (got < 0 && errno == EINTR)
          continue;
        if (got <= 0 || byte == kEndWatch)
          return;
        if (!called && handler) {
          called = true;
          handler();
        }
      }
    });
  } catch (const std::system_error&) {
    return false;
  }
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // Calls the signal interrupted go on, so that no other thread sees an
  // EINTR for a request this thread takes.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kSignalCount; ++i)
    ::sigaction(kSignals[i], &action, &state_->previous[i]);
  return true;
}

void StopSignals::stop() {
  std::lock_guard<std::mutex> guard(state_->lock);
  if (!state_->watcher.joinable())
    return;
  // The previous handling first, so that nothing more is written behind
  // the end of the watch.
  for (size_t i = 0; i < kSignalCount; ++i)
    ::sigaction(kSignals[i], &state_->previous[i], nullptr);
  const char byte = kEndWatch;
  const int fd = requestPipe()->write.get();
  // The pipe is empty but for requests the thread reads first; should it
  // be full, the thread is reading it and finds the end behind them.
  while (::write(fd, &byte, 1) < 0 && (errno == EINTR || errno == EAGAIN))
    std::this_thread::yield();
  state_->watcher.join();
}

}  // namespace platform
}  // namespace korvel
