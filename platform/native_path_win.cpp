#include "platform/native_path.h"

namespace korvel {
namespace platform {

NativePath nativePath(std::wstring_view wide) {
  return NativePath(wide);
}

// Windows libraries take wide names directly; nothing to switch.
ScopedUtf8Names::ScopedUtf8Names() {}

ScopedUtf8Names::~ScopedUtf8Names() {}

}  // namespace platform
}  // namespace korvel
