/*
 * Turns a relative path into components by its text alone, without asking the file system, and
 * cuts paths at their last separator.
 */
#include "download/safe_path.h"

namespace korvel {

namespace {

bool isSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// "..", "...", ". .": names that Windows trims to ".." or less.
bool onlyDotsAndSpaces(std::wstring_view part) {
  return part.find_first_not_of(L". ") == std::wstring_view::npos;
}

}  // namespace

bool splitRelativePath(std::wstring_view path,
                       std::vector<std::wstring>* parts) {
  parts->clear();
  if (!path.empty() && isSeparator(path.front()))
    return false;
  if (path.find(L':') != std::wstring_view::npos)
    return false;
  size_t start = 0;
  // The bound is inclusive: "a/" gives "a" and then an empty part at start == size, which is
  // dropped, and end + 1 then ends the loop.
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !isSeparator(path[end]))
      ++end;
    std::wstring_view part = path.substr(start, end - start);
    if (!part.empty() && part != L".") {
      // "." is dropped before this test, which would refuse it: "a/./b" gives a and b, but
      // "a/../b" fails with a already in parts.
      if (onlyDotsAndSpaces(part))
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

}  // namespace korvel
