#include "common/safe_file_name.h"

#include <initializer_list>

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

bool onlyDotsAndSpaces(const std::wstring& name) {
  for (wchar_t c : name) {
    if (!isDotOrSpace(c))
      return false;
  }
  return true;
}

bool isSafeWide(const std::wstring& name) {
  if (name.empty() || onlyDotsAndSpaces(name) || isDotOrSpace(name.back()) ||
      isWindowsDeviceName(name)) {
    return false;
  }
  for (wchar_t c : name) {
    if (isForbidden(c))
      return false;
  }
  return true;
}

}  // namespace

bool isWindowsDeviceName(std::wstring_view name) {
  std::wstring_view base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ')
    base.remove_suffix(1);
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL"}) {
    if (equalsIgnoringAsciiCase(base, device))
      return true;
  }
  if (base.size() != 4 ||
      !(equalsIgnoringAsciiCase(base.substr(0, 3), L"COM") ||
        equalsIgnoringAsciiCase(base.substr(0, 3), L"LPT")))
    return false;
  // The digits, and the superscripts one, two and three (U+00B9, U+00B2,
  // U+00B3), which Windows also reads as a port's number.
  const wchar_t digit = base[3];
  return (digit >= L'0' && digit <= L'9') || digit == 0x00B9 ||
         digit == 0x00B2 || digit == 0x00B3;
}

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
  if (isWindowsDeviceName(wide))
    wide.insert(wide.begin(), L'_');
  return platform::wideToAnsi(wide);
}

}  // namespace korvel
