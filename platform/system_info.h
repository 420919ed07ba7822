// The running system's version and the version resource of a file.
//
// On Windows: RtlGetVersion of ntdll (which, unlike GetVersionEx, is not
// bent by compatibility settings) and the version information functions.
// The POSIX stand-in reports the kernel's release numbers, and reads the
// version resource of a Windows executable (a PE file) itself, so a probe
// of a real Windows program gives the same answer on both targets.

#ifndef PLATFORM_SYSTEM_INFO_H_
#define PLATFORM_SYSTEM_INFO_H_

#include <cstdint>
#include <string>

namespace korvel {
namespace platform {

struct OsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
};

// The system's version. False when ntdll or its RtlGetVersion cannot be
// found or the call fails (on POSIX: when uname fails).
bool osVersion(OsVersion* version);

// The file version of the fixed file information in the version resource
// of `path` (ANSI code page): its most and least significant 32-bit halves.
// False when the file has no version resource, or one without fixed file
// information, or cannot be read.
struct FileVersion {
  uint32_t mostSignificant = 0;
  uint32_t leastSignificant = 0;
};
bool fileVersion(const std::string& path, FileVersion* version);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_SYSTEM_INFO_H_
