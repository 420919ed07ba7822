#include "platform/console.h"

#include <windows.h>

#include <cstdio>

namespace korvel {
namespace platform {

bool openConsole(const char* outputDevice,
                 const char* outputMode,
                 const char* inputDevice,
                 const char* inputMode) {
  if (!AllocConsole())
    return false;
  // A stream that cannot be reopened stays closed rather than half-open;
  // the program goes on without its lines.
  if (outputDevice != nullptr && outputMode != nullptr)
    std::freopen(outputDevice, outputMode, stdout);
  if (inputDevice != nullptr && inputMode != nullptr)
    std::freopen(inputDevice, inputMode, stdin);
  return true;
}

}  // namespace platform
}  // namespace korvel
