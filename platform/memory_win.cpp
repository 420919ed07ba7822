#include "platform/memory.h"

namespace korvel {
namespace platform {

// Large pages on Windows need a privilege the installer does not hold, and
// there is no call to make private memory present ahead of use; the buffer
// is left as it is.
void prepareLargeBuffer(void* data, size_t size) {
  (void)data;
  (void)size;
}

}  // namespace platform
}  // namespace korvel
