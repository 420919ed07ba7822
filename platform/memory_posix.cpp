#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace korvel {
namespace platform {

namespace {

// Below this, a buffer is not worth a system call.
constexpr size_t kLargeBuffer = 4 * 1024 * 1024;
constexpr uintptr_t kHugePage = 2 * 1024 * 1024;

uintptr_t roundDown(uintptr_t value, uintptr_t unit) {
  return value & ~(unit - 1);
}

uintptr_t roundUp(uintptr_t value, uintptr_t unit) {
  return (value + unit - 1) & ~(unit - 1);
}

}  // namespace

void prepareLargeBuffer(void* data, size_t size) {
  if (data == nullptr || size < kLargeBuffer)
    return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t end = begin + size;
#if defined(MADV_HUGEPAGE)
  // Only whole huge pages inside the buffer: memory around it, which the
  // allocator may hand to others, keeps its small pages.
  const uintptr_t hugeBegin = roundUp(begin, kHugePage);
  const uintptr_t hugeEnd = roundDown(end, kHugePage);
  if (hugeBegin < hugeEnd) {
    madvise(reinterpret_cast<void*>(hugeBegin), hugeEnd - hugeBegin,
            MADV_HUGEPAGE);
  }
#endif
#if defined(MADV_POPULATE_WRITE)
  // Kernels before 5.14 refuse this advice; pages then come at first write.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = roundDown(begin, page);
  madvise(reinterpret_cast<void*>(first), roundUp(end, page) - first,
          MADV_POPULATE_WRITE);
#endif
}

size_t peakResidentBytes() {
  // "VmHWM:     1234 kB" in the process's status.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0)
      return static_cast<size_t>(std::stoull(line.substr(6))) * 1024;
  }
  return 0;
}

}  // namespace platform
}  // namespace korvel
