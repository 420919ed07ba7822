/*
 * Converts between wide, code-page and native path text, and asks Windows about free space and
 * file attributes. Native text is already UTF-16 here, so only code-page text needs conversion.
 */
#include "platform/native_path.h"

#include <windows.h>

#include "platform/text_codec.h"

namespace korvel {
namespace platform {

NativePath nativePath(std::wstring_view wide) {
  return NativePath(wide);
}

NativePath nativePathFromAnsi(const std::string& ansi) {
  return ansiToWide(ansi.data(), ansi.size());
}

NativePath bytesAsName(const std::string& ansi) {
  return nativePathFromAnsi(ansi);
}

std::string nameAsBytes(const NativePath& name) {
  return wideToAnsi(name);
}

int64_t freeBytesAt(const NativePath& folder) {
  std::wstring at = folder;
  for (;;) {
    ULARGE_INTEGER available{};
    if (GetDiskFreeSpaceExW(at.c_str(), &available, nullptr, nullptr))
      return static_cast<int64_t>(available.QuadPart);
    // Each failed query drops the last component: `C:\a\b`, then `C:\a`, then `C:`. If that fails
    // too, no separator is left and the answer is -1.
    const size_t slash = at.find_last_of(L"\\/");
    if (at.empty() || slash == std::wstring::npos)
      return -1;
    at.erase(slash);
  }
}

bool setReadOnly(const NativePath& path) {
  // SetFileAttributesW replaces the whole set, so the present attributes are read first; otherwise
  // a hidden file would lose that mark.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return false;
  return SetFileAttributesW(path.c_str(),
                            attributes | FILE_ATTRIBUTE_READONLY) != 0;
}

// Windows libraries take wide names directly; nothing to switch.
ScopedUtf8Names::ScopedUtf8Names() {}

ScopedUtf8Names::~ScopedUtf8Names() {}

}  // namespace platform
}  // namespace korvel
