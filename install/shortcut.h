// The product's icon file and its desktop shortcut, made in the finish step
// of the install.
//
// The shortcut is a shell link on Windows and a .desktop file on POSIX
// (platform/shell.h); the icon comes from the installer's own icon group,
// written out as an ICO file.

#ifndef INSTALL_SHORTCUT_H_
#define INSTALL_SHORTCUT_H_

#include <optional>
#include <string>

namespace korvel {

// The id of the installer's own icon group.
inline constexpr int kOwnIconGroupId = 129;

// Writes the icon group `groupId` of the installer's own module as an ICO
// file at `outputPath` (created or truncated): the group's 6-byte header,
// one 16-byte directory entry per image (its size the RT_ICON resource's
// actual size, its offset 6 + 16 n for the first image and then past the
// previous one) and the images back to back. False when the group or the
// file cannot be had, or an image of the group is missing (the file then
// keeps what was written so far).
bool saveOwnIcon(const std::string& outputPath, int groupId);

// Writes the shell link `folder` + separator + `linkFileName` pointing at
// `target`. `arguments`, `iconPath` (with icon index 0) and `description`
// are set when not null (an empty text is set as empty); `showCommand` is
// always set; no working folder, no hot key. Logs the save's result code.
// False when no folder is given, the link path does not fit 260 bytes or
// 259 UTF-16 characters (nothing is written then), or the save fails.
bool createShortcut(const char* target,
                    const char* arguments,
                    const char* folder,
                    const char* linkFileName,
                    const char* iconPath,
                    const char* description,
                    int showCommand);

// Puts a shortcut named `linkName` on the current user's desktop: target,
// arguments and icon as given, `linkName` as its description, shown
// normally. Returns the full path of the link written, or nothing on
// failure (with a log line). The link's file name (the name and the
// link extension) is given its safe form (common/safe_file_name.h), so a
// name from the server cannot put the link outside the desktop folder or
// name a device; ordinary names are used as they are.
// The path createDesktopShortcut gives a shortcut named `linkName`; empty
// when it would not fit.
std::string desktopShortcutPath(const std::string& linkName);

std::optional<std::string> createDesktopShortcut(const std::string& target,
                                                 const std::string& arguments,
                                                 const std::string& linkName,
                                                 const std::string& iconPath);

}  // namespace korvel

#endif  // INSTALL_SHORTCUT_H_
