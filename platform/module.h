// The running program's modules (the executable and the libraries it loaded)
// and the separator of the file system's paths.

#ifndef PLATFORM_MODULE_H_
#define PLATFORM_MODULE_H_

#include <string>

namespace korvel {
namespace platform {

// An opaque module handle: the HMODULE on Windows, the load address of the
// object on POSIX. Null means no module.
using ModuleHandle = void*;

// The separator of path components: '\\' on Windows, '/' on POSIX.
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The module whose code or data holds `address`, or null.
ModuleHandle moduleContaining(const void* address);

// The full path of a module's file (ANSI code page on Windows), or an empty
// string when it cannot be found.
std::string modulePath(ModuleHandle module);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_MODULE_H_
