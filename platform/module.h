// The running program's modules (the executable and the libraries it loaded),
// where libraries are loaded from, and the separator of the file system's
// paths.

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

// Restricts, for the rest of the process, where the system looks for a
// library loaded by name (the libraries the executable loads late, and
// those libraries' own imports): the system folder only, never the
// program's own folder (a downloaded installer's is the Downloads folder,
// where anyone's file may lie), the current folder or PATH. Windows 7
// without the update that added the call lacks it: there the current
// folder is taken out of the search, and the late-loaded libraries of the
// executable still come from the system folder by full path; the result is
// then false. POSIX: nothing to restrict, true.
bool restrictLibrarySearch();

// Loads the system library `fileName` (a bare name, "winhttp.dll") from the
// system folder only, whatever the search order, and keeps it loaded. Null
// when it is not there or cannot be loaded. POSIX: dlopen of the name.
ModuleHandle loadSystemLibrary(const std::string& fileName);

// Loads `fileName` by bare name through the process's search as it stands
// (on Windows the program's own folder first, unless restrictLibrarySearch
// ran) and keeps it loaded; null when it cannot. The program itself never
// loads a library so: the library-search test uses it to show what the
// restriction changes. POSIX: dlopen of the name.
ModuleHandle loadSearchedLibrary(const std::string& fileName);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_MODULE_H_
