// Paths in the form the system's own file functions take, for libraries that
// accept either narrow or wide paths (libarchive). Windows takes wide
// (UTF-16) paths, so every character of a folder name survives; POSIX takes
// UTF-8 bytes, the names its file system holds, as every path the POSIX
// stand-ins hand to the system (see file_system.h).

#ifndef PLATFORM_NATIVE_PATH_H_
#define PLATFORM_NATIVE_PATH_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel {
namespace platform {

#if defined(_WIN32)
using NativePath = std::wstring;
#else
using NativePath = std::string;
#endif

// The native form of a wide path: the same text on Windows, its UTF-8 bytes
// on POSIX.
NativePath nativePath(std::wstring_view wide);

// The native form of a path in the ANSI code page: its wide text on
// Windows, its UTF-8 bytes on POSIX.
NativePath nativePathFromAnsi(const std::string& ansi);

// A name made of the code-page bytes `ansi` exactly as an address carries
// them, for a tree that a static server maps decoded addresses onto: on
// Windows the name those bytes stand for (as nativePathFromAnsi), on POSIX
// the bytes themselves, unconverted (a POSIX file system names files by
// bytes, and a static server there looks them up by the bytes it decoded).
NativePath bytesAsName(const std::string& ansi);

// The inverse of bytesAsName: the code-page bytes of such a name.
std::string nameAsBytes(const NativePath& name);

// Bytes free for this user on the volume that holds `folder` (or, when it
// does not exist yet, its nearest existing parent); -1 when the system
// does not say.
int64_t freeBytesAt(const NativePath& folder);

// Gives the file at `path` the read-only attribute (on POSIX: takes away its
// write permissions). False when the file cannot be changed.
bool setReadOnly(const NativePath& path);

// While an object of this class lives, the C library of the calling thread
// converts between multibyte and wide text as UTF-8. Libraries that convert
// names through the C library (libarchive on POSIX) then keep every
// character of a Unicode name instead of failing on those the process's
// locale cannot hold. Does nothing on Windows, where such libraries use
// wide text directly, and nothing when the system has no UTF-8 locale.
class ScopedUtf8Names {
 public:
  ScopedUtf8Names();
  ~ScopedUtf8Names();
  ScopedUtf8Names(const ScopedUtf8Names&) = delete;
  ScopedUtf8Names& operator=(const ScopedUtf8Names&) = delete;

 private:
  void* previous_ = nullptr;
  void* locale_ = nullptr;
};

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_NATIVE_PATH_H_
