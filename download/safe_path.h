// Checks on relative paths that come from outside the program (the download
// manifest, archive entries), so that nothing they name is written outside
// the folder they are relative to.

#ifndef DOWNLOAD_SAFE_PATH_H_
#define DOWNLOAD_SAFE_PATH_H_

#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// Splits `path` into its components, with '\\' and '/' both taken as
// separators on every target. Empty and "." components are dropped. Returns
// false when the path could lead outside its folder: it starts with a
// separator (absolute, or a UNC name), holds a ':' (a drive or a stream), or
// has a component made of dots and spaces only other than "." (such as "..",
// or "..." and ".. ", which Windows reads as ".."). `parts` may then hold
// part of the path. A path without components is not refused; the caller
// decides what an empty result means.
bool splitRelativePath(std::wstring_view path,
                       std::vector<std::wstring>* parts);

// The components joined with `separator` (no leading or trailing one).
std::wstring joinPath(const std::vector<std::wstring>& parts,
                      wchar_t separator);

// The last component of a path: what follows its last '\\' or '/'.
std::wstring_view fileNamePart(std::wstring_view path);

// The path up to (not including) its last '\\' or '/'; empty when it has none.
std::wstring_view folderPart(std::wstring_view path);

}  // namespace korvel

#endif  // DOWNLOAD_SAFE_PATH_H_
