#include "platform/native_path.h"

#include <locale.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "platform/posix_support.h"
#include "platform/text_codec.h"

namespace korvel {
namespace platform {

NativePath nativePath(std::wstring_view wide) {
  return wideToUtf8(wide);
}

NativePath nativePathFromAnsi(const std::string& ansi) {
  return posix::systemText(ansi);
}

NativePath bytesAsName(const std::string& ansi) {
  return ansi;
}

std::string nameAsBytes(const NativePath& name) {
  return name;
}

int64_t freeBytesAt(const NativePath& folder) {
  std::string at = folder;
  for (;;) {
    struct statvfs volume;
    if (statvfs(at.empty() ? "/" : at.c_str(), &volume) == 0)
      return static_cast<int64_t>(volume.f_bavail) *
             static_cast<int64_t>(volume.f_frsize);
    const size_t slash = at.find_last_of('/');
    if (at.empty() || slash == std::string::npos)
      return -1;
    at.erase(slash);
  }
}

bool setReadOnly(const NativePath& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return false;
  return chmod(path.c_str(), st.st_mode & 07555) == 0;
}

namespace {

// The UTF-8 character handling, made once for the process and kept: every
// unpacking thread switches to it, and making and freeing one per package
// would load and drop the conversion tables each time.
locale_t utf8Locale() {
  static const locale_t utf8 = [] {
    locale_t made =
        newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (made == static_cast<locale_t>(0))
      made = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return made;
  }();
  return utf8;
}

}  // namespace

ScopedUtf8Names::ScopedUtf8Names() {
  // Only the character handling changes; numbers, messages and the rest of
  // the thread's locale stay as they were.
  locale_t utf8 = utf8Locale();
  if (utf8 == static_cast<locale_t>(0))
    return;
  locale_ = utf8;
  previous_ = uselocale(utf8);
}

ScopedUtf8Names::~ScopedUtf8Names() {
  if (locale_ != nullptr)
    uselocale(static_cast<locale_t>(previous_));
}

}  // namespace platform
}  // namespace korvel
