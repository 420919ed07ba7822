/*
 * Converts moments to local calendar time and reads the system clock.
 */
#include "common/local_time.h"

#include <chrono>
#include <mutex>

namespace korvel {

std::tm localTime(int64_t seconds) {
  // std::localtime shares one result buffer in some C libraries.
  static std::mutex mutex;
  std::tm local = {};
  // Held until the result is copied out, or another thread's conversion could overwrite the shared
  // buffer first.
  std::lock_guard<std::mutex> lock(mutex);
  const std::time_t time = static_cast<std::time_t>(seconds);
  if (const std::tm* converted = std::localtime(&time))
    local = *converted;
  return local;
}

int64_t currentSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace korvel
