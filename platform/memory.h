// Memory of large buffers.

#ifndef PLATFORM_MEMORY_H_
#define PLATFORM_MEMORY_H_

#include <cstddef>

namespace korvel {
namespace platform {

// Prepares a freshly allocated buffer that is about to be filled whole (a
// downloaded package file): where the system offers it, its memory is
// backed by large pages and made present in one call, instead of one page
// fault per 4 KiB page as it is first written. On virtual machines a fault
// can cost tens of microseconds, which for a package of a gigabyte adds
// seconds. A speed hint only: the contents are unchanged, small buffers and
// systems without such calls are left as they are.
void prepareLargeBuffer(void* data, size_t size);

// The most memory this process has held resident at once so far, in
// bytes (the peak working set on Windows); 0 when the system does not say.
size_t peakResidentBytes();

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_MEMORY_H_
