#include "platform/memory.h"

#include <windows.h>

// After windows.h, whose types it uses.
#include <psapi.h>

namespace korvel {
namespace platform {

// Large pages on Windows need a privilege the installer does not hold, and
// there is no call to make private memory present ahead of use; the buffer
// is left as it is.
void prepareLargeBuffer(void* data, size_t size) {
  (void)data;
  (void)size;
}

size_t peakResidentBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters,
                               sizeof(counters)))
    return 0;
  return counters.PeakWorkingSetSize;
}

}  // namespace platform
}  // namespace korvel
