#include "platform/stop_signals.h"

#include <windows.h>

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/scoped_handle_win.h"

namespace korvel {
namespace platform {

namespace {

// How long the handler of a console's close holds the system back while
// the program stops in order: when the handler returns, the system ends the
// process, and it does so anyway after a few seconds of its own.
constexpr DWORD kCloseHoldMs = 10000;

// The events between the system's handler and the watching thread, made
// once and kept until the process ends: the system calls its handler on a
// thread of its own at any moment, also while a watch ends. `request` is
// set by the handler; `endWatch` by stop(); `watchEnded` while no watch
// runs, so that the handler of a close does not hold back a process that
// no longer stops in order.
struct StopEvents {
  ScopedHandle request{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  ScopedHandle endWatch{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  ScopedHandle watchEnded{CreateEventW(nullptr, TRUE, TRUE, nullptr)};
  bool usable() const {
    return request.isOpen() && endWatch.isOpen() && watchEnded.isOpen();
  }
};

StopEvents* stopEvents() {
  static StopEvents* const events = new StopEvents;
  return events;
}

BOOL WINAPI onConsoleEvent(DWORD type) {
  StopEvents* events = stopEvents();
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(events->request.get());
      return TRUE;
    case CTRL_CLOSE_EVENT:
      SetEvent(events->request.get());
      // Returning lets the system end the process at once: the program's
      // own stop ends it first.
      WaitForSingleObject(events->watchEnded.get(), kCloseHoldMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

struct StopSignals::State {
  std::mutex lock;  // start() and stop()
  std::thread watcher;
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
  StopEvents* events = stopEvents();
  if (!events->usable())
    return false;
  ResetEvent(events->request.get());
  ResetEvent(events->endWatch.get());
  ResetEvent(events->watchEnded.get());
  try {
    state_->watcher = std::thread([events, handler = std::move(handler)] {
      // The request first: when both are set, the system answers with the
      // first, so a request made before the end still has its call.
      const HANDLE waited[] = {events->request.get(), events->endWatch.get()};
      bool called = false;
      for (;;) {
        const DWORD woken = WaitForMultipleObjects(2, waited, FALSE, INFINITE);
        if (woken != WAIT_OBJECT_0)
          return;
        if (!called && handler) {
          called = true;
          handler();
        }
      }
    });
  } catch (const std::system_error&) {
    SetEvent(events->watchEnded.get());
    return false;
  }
  if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
    SetEvent(events->endWatch.get());
    state_->watcher.join();
    SetEvent(events->watchEnded.get());
    return false;
  }
  return true;
}

void StopSignals::stop() {
  std::lock_guard<std::mutex> guard(state_->lock);
  if (!state_->watcher.joinable())
    return;
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  StopEvents* events = stopEvents();
  SetEvent(events->endWatch.get());
  state_->watcher.join();
  SetEvent(events->watchEnded.get());
}

}  // namespace platform
}  // namespace korvel
