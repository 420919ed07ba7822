#include "common/safe_file_name.h"

#include "common/text.h"
#include "platform/text_codec.h"

namespace korvel {

namespace {

bool isForbidden(wchar_t c) {
  return c < 0x20 || c == 0x7F || c == L'\\' || c == L'/' || c == L':' ||
         c == L'*' || c == L'?' || c == L'"' || c == L'<' || c == L'>' ||
         c == L'|';
}

bool isDotOrSpace(wchar_t c) {
  return c == L'.' || c == L' ';
}

wchar_t upper(wchar_t c) {
  return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Windows opens a device for these names whatever extension follows them,
// and ignores blanks before the extension ("NUL .txt").
bool isDeviceName(const std::wstring& name) {
  std::wstring base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ')
    base.pop_back();
  for (wchar_t& c : base)
    c = upper(c);
  if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL")
    return true;
  return base.size() == 4 &&
         (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
         base[3] >= L'0' && base[3] <= L'9';
}

bool onlyDotsAndSpaces(const std::wstring& name) {
  for (wchar_t c : name) {
    if (!isDotOrSpace(c))
      return false;
  }
  return true;
}

bool isSafeWide(const std::wstring& name) {
  if (name.empty() || onlyDotsAndSpaces(name) || isDotOrSpace(name.back()) ||
      isDeviceName(name)) {
    return false;
  }
  for (wchar_t c : name) {
    if (isForbidden(c))
      return false;
  }
  return true;
}

}  // namespace

bool isSafeFileName(const std::string& name) {
  return isSafeWide(ansiToWide(name.data(), name.size()));
}

std::string safeFileName(const std::string& name) {
  std::wstring wide = ansiToWide(name.data(), name.size());
  if (isSafeWide(wide))
    return name;
  if (onlyDotsAndSpaces(wide)) {
    // Covers the empty name too.
    return std::string(wide.empty() ? 1 : wide.size(), '_');
  }
  for (wchar_t& c : wide) {
    if (isForbidden(c))
      c = L'_';
  }
  for (size_t i = wide.size(); i > 0 && isDotOrSpace(wide[i - 1]); --i)
    wide[i - 1] = L'_';
  if (isDeviceName(wide))
    wide.insert(wide.begin(), L'_');
  return platform::wideToAnsi(wide);
}

}  // namespace korvel
