// Checks on relative paths that come from outside the program (the download
// manifest, archive entries, the install record), so that nothing they name
// is written outside the folder they are relative to, nor anywhere but where
// they say; and the key under which Windows takes two paths for one file.

#ifndef DOWNLOAD_SAFE_PATH_H_
#define DOWNLOAD_SAFE_PATH_H_

#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// How strictly splitRelativePath judges a path's components.
enum class PathRule {
  // Every name Windows cannot keep as it is written is refused too, on
  // every target, so that a file is never somewhere other than where the
  // manifest and the install record say.
  kWindowsNames,
  // Only what could lead outside the folder is refused (for paths read
  // back from the install record, which an earlier version may have
  // written: what it lists must stay removable).
  kStaysBelow,
};

// Splits `path` into its components, with '\\' and '/' both taken as
// separators on every target. Empty and "." components are dropped. Returns
// false when the path could lead outside its folder: it starts with a
// separator (absolute, or a UNC name), holds a ':' (a drive or a stream), or
// has a component made of dots and spaces only other than "." (such as "..",
// or "..." and ".. ", which Windows reads as ".."). With
// PathRule::kWindowsNames, also when a component is a name Windows cannot
// keep: one that ends in a dot or a blank (Windows drops them, so "name."
// would be written as "name"), holds a character Windows forbids in names
// (< > " | ? * or a control character, 0 to 31), or is a device name
// (isWindowsDeviceName: "CON", "nul.txt", "COM1.dll"). `parts` may then
// hold part of the path. A path without components is not refused; the
// caller decides what an empty result means.
bool splitRelativePath(std::wstring_view path,
                       std::vector<std::wstring>* parts,
                       PathRule rule = PathRule::kWindowsNames);

// The components joined with `separator` (no leading or trailing one).
std::wstring joinPath(const std::vector<std::wstring>& parts,
                      wchar_t separator);

// The last component of a path: what follows its last '\\' or '/'.
std::wstring_view fileNamePart(std::wstring_view path);

// The path up to (not including) its last '\\' or '/'; empty when it has none.
std::wstring_view folderPart(std::wstring_view path);

// `text` upper-cased the way Windows compares file names, which ignores
// letter case by a table of its own: the letters of ASCII, Latin-1, Latin
// Extended-A and Latin Extended Additional, Greek, Cyrillic, Armenian and
// the fullwidth Latin ones take their simple upper-case form; every other
// character stays as it is. The same on every target, whatever the C
// library's locale.
std::wstring nameUpperCased(std::wstring_view text);

// The key under which Windows takes the components `parts` (from
// splitRelativePath) for one file: each upper-cased (nameUpperCased),
// joined with '\\'.
std::wstring windowsPathKey(const std::vector<std::wstring>& parts);

}  // namespace korvel

#endif  // DOWNLOAD_SAFE_PATH_H_
