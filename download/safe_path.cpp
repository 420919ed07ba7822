#include "download/safe_path.h"

#include <cstdint>

#include "common/safe_file_name.h"

namespace korvel {

namespace {

bool isSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// "..", "...", ". .": names that Windows trims to ".." or less.
bool onlyDotsAndSpaces(std::wstring_view part) {
  return part.find_first_not_of(L". ") == std::wstring_view::npos;
}

// The characters Windows refuses in a name (':' is refused for the whole
// path before it is split; the separators split it).
bool forbiddenInName(wchar_t c) {
  return static_cast<uint32_t>(c) < 0x20 || c == L'<' || c == L'>' ||
         c == L'"' || c == L'|' || c == L'?' || c == L'*';
}

// Whether Windows keeps `part` (not empty, not only dots and spaces) as the
// name of a file written under it.
bool windowsKeeps(std::wstring_view part) {
  if (part.back() == L'.' || part.back() == L' ')
    return false;
  for (wchar_t c : part) {
    if (forbiddenInName(c))
      return false;
  }
  return !isWindowsDeviceName(part);
}

// The small letter of a pair of neighbouring code points in [first, last]:
// the odd one when `smallIsOdd`, else the even one.
bool smallOfPair(uint32_t c, uint32_t first, uint32_t last, bool smallIsOdd) {
  return c >= first && c <= last && ((c & 1u) == 1u) == smallIsOdd;
}

// The simple upper-case form of `c` for the scripts nameUpperCased names.
uint32_t upperCased(uint32_t c) {
  if (c < 0x80)
    return c >= 'a' && c <= 'z' ? c - 0x20 : c;
  // Latin-1: à-þ but ÷; ÿ.
  if (c >= 0xE0 && c <= 0xFE)
    return c == 0xF7 ? c : c - 0x20;
  if (c == 0xFF)
    return 0x178;
  // Latin Extended-A, in pairs (dotless i, kra, ŉ and long s have no
  // simple upper-case letter of their own here).
  if (smallOfPair(c, 0x100, 0x12F, true) ||
      smallOfPair(c, 0x132, 0x137, true) ||
      smallOfPair(c, 0x139, 0x148, false) ||
      smallOfPair(c, 0x14A, 0x177, true) || smallOfPair(c, 0x179, 0x17E, false))
    return c - 1;
  // Greek.
  if (c == 0x3AC)
    return 0x386;
  if (c >= 0x3AD && c <= 0x3AF)
    return c - 0x25;
  if (c == 0x3C2)  // final sigma
    return 0x3A3;
  if (c >= 0x3B1 && c <= 0x3CB)
    return c - 0x20;
  if (c == 0x3CC)
    return 0x38C;
  if (c == 0x3CD || c == 0x3CE)
    return c - 0x3F;
  // Cyrillic.
  if (c >= 0x430 && c <= 0x44F)
    return c - 0x20;
  if (c >= 0x450 && c <= 0x45F)
    return c - 0x50;
  if (c == 0x4CF)
    return 0x4C0;
  if (smallOfPair(c, 0x460, 0x481, true) ||
      smallOfPair(c, 0x48A, 0x4BF, true) ||
      smallOfPair(c, 0x4C1, 0x4CE, false) || smallOfPair(c, 0x4D0, 0x52F, true))
    return c - 1;
  // Armenian.
  if (c >= 0x561 && c <= 0x586)
    return c - 0x30;
  // Latin Extended Additional.
  if (smallOfPair(c, 0x1E00, 0x1E95, true) ||
      smallOfPair(c, 0x1EA0, 0x1EFF, true))
    return c - 1;
  // Fullwidth Latin.
  if (c >= 0xFF41 && c <= 0xFF5A)
    return c - 0x20;
  return c;
}

}  // namespace

bool splitRelativePath(std::wstring_view path,
                       std::vector<std::wstring>* parts,
                       PathRule rule) {
  parts->clear();
  if (!path.empty() && isSeparator(path.front()))
    return false;
  if (path.find(L':') != std::wstring_view::npos)
    return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !isSeparator(path[end]))
      ++end;
    std::wstring_view part = path.substr(start, end - start);
    if (!part.empty() && part != L".") {
      if (onlyDotsAndSpaces(part))
        return false;
      if (rule == PathRule::kWindowsNames && !windowsKeeps(part))
        return false;
      parts->emplace_back(part);
    }
    start = end + 1;
  }
  return true;
}

std::wstring joinPath(const std::vector<std::wstring>& parts,
                      wchar_t separator) {
  std::wstring joined;
  for (const std::wstring& part : parts) {
    if (!joined.empty())
      joined.push_back(separator);
    joined += part;
  }
  return joined;
}

std::wstring_view fileNamePart(std::wstring_view path) {
  size_t last = path.find_last_of(L"\\/");
  return last == std::wstring_view::npos ? path : path.substr(last + 1);
}

std::wstring_view folderPart(std::wstring_view path) {
  size_t last = path.find_last_of(L"\\/");
  // "/c" gives an empty folder, just as "c" does.
  return last == std::wstring_view::npos ? std::wstring_view()
                                         : path.substr(0, last);
}

std::wstring nameUpperCased(std::wstring_view text) {
  std::wstring upper(text);
  // A negative wchar_t (POSIX) is no character, and is left as it is.
  for (wchar_t& c : upper)
    c = static_cast<wchar_t>(upperCased(static_cast<uint32_t>(c)));
  return upper;
}

std::wstring windowsPathKey(const std::vector<std::wstring>& parts) {
  std::wstring key;
  for (const std::wstring& part : parts) {
    if (!key.empty())
      key.push_back(L'\\');
    key += nameUpperCased(part);
  }
  return key;
}

}  // namespace korvel
