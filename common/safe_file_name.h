// One rule for texts from outside the program (server answers, the
// installer's file name) that become a file or folder name or a registry
// key name: the product id names the install folder and two registry keys,
// the display name the desktop shortcut's file, the asset base name the
// icon files. Such a name must never change where something is written:
// no separators, no drive or stream, no ".." and no device name.
//
// Ordinary names pass through byte for byte; only a name that breaks the
// rule is given its safe form.

#ifndef COMMON_SAFE_FILE_NAME_H_
#define COMMON_SAFE_FILE_NAME_H_

#include <string>
#include <string_view>

namespace korvel {

// True when Windows takes `name` (one path component) for a device rather
// than a file: CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9 and the forms of
// COM and LPT with a superscript digit 1, 2 or 3, in any letter case,
// also with an extension ("nul.txt", "CON.tar.gz") or blanks before it
// ("NUL .txt"): Windows judges the name up to its first dot, trailing
// blanks dropped.
bool isWindowsDeviceName(std::wstring_view name);

// True when `name` (ANSI) is one valid path component on every target: not
// empty; no control character and none of \ / : * ? " < > |; not made of
// dots and spaces only (".", "..", "... "); not ending in a dot or a space
// (Windows drops those, so the name would not be the one written); and not
// a device name of Windows (isWindowsDeviceName).
bool isSafeFileName(const std::string& name);

// `name` itself when isSafeFileName(name); otherwise its safe form: each
// forbidden character becomes '_', a name of dots and spaces only has each
// of them replaced by '_' (empty gives "_"), trailing dots and spaces become
// '_', and a device name gets a '_' in front. The result is always safe.
// Characters are judged as wide text, so the second byte of a double-byte
// character of the code page is never taken for '\\' or '|'.
std::string safeFileName(const std::string& name);

}  // namespace korvel

#endif  // COMMON_SAFE_FILE_NAME_H_
