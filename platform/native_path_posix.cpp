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

ScopedUtf8Names::ScopedUtf8Names() {
  // Only the character handling changes; numbers, messages and the rest of
  // the thread's locale stay as they were.
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0))
    utf8 = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0))
    return;
  locale_ = utf8;
  previous_ = uselocale(utf8);
}

ScopedUtf8Names::~ScopedUtf8Names() {
  if (locale_ == nullptr)
    return;
  uselocale(static_cast<locale_t>(previous_));
  freelocale(static_cast<locale_t>(locale_));
}

}  // namespace platform
}  // namespace korvel
