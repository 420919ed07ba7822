#include "platform/process.h"

#include <atomic>
#include <mutex>

#include "platform/process_end.h"

namespace korvel {
namespace platform {

namespace {

std::atomic<ExitHook> g_exitHook{nullptr};

// Held by the first ending from its start to the end of the process, so
// that a second one cannot end the process with its own code while the
// first one's hook still runs.
std::mutex& endingLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

}  // namespace

void setExitHook(ExitHook hook) {
  g_exitHook.store(hook);
}

void exitProcess(int exitCode) {
  endingLock().lock();
  if (const ExitHook hook = g_exitHook.exchange(nullptr))
    hook(exitCode);
  internal::endProcessNow(exitCode);
}

}  // namespace platform
}  // namespace korvel
