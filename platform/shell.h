// The shell: known folders, the folder browser, opening a document or web
// address, and shell links (shortcuts).
//
// On Windows these are the shell's own: SHGetSpecialFolderLocation and
// SHGetSpecialFolderPathA, SHBrowseForFolderA, ShellExecuteA and the shell
// link object (IShellLinkA with IPersistFile). The caller initialises COM
// for the folder browser; saveShellLink initialises it itself.
//
// The POSIX stand-in:
// - Program Files is $KORVEL_PROGRAM_FILES, else $XDG_DATA_HOME (by
//   default ~/.local/share); the desktop is $KORVEL_DESKTOP_DIR, else the
//   XDG desktop folder (XDG_DESKTOP_DIR of ~/.config/user-dirs.dirs), else
//   ~/Desktop.
// - There is no folder browser: without a hook it reports a cancel.
// - shellOpen hands the target to xdg-open as one argument (no shell).
// - A shell link is a freedesktop .desktop file (UTF-8) whose X-Korvel-*
//   keys keep the link's fields exactly, so it reads back like a .lnk.
// - Paths are ANSI here as on Windows; the system's are UTF-8 (the known
//   folders' variables, the link's file name, its Exec and Icon), converted
//   on the way in and out.
// On both targets a hook set by a test replaces the folder browser or the
// shell's open.

#ifndef PLATFORM_SHELL_H_
#define PLATFORM_SHELL_H_

#include <functional>
#include <optional>
#include <string>

namespace korvel {
namespace platform {

// Show commands, numbered as Windows numbers them.
inline constexpr int kShowNormal = 1;
inline constexpr int kShowMaximized = 3;

enum class KnownFolder {
  kProgramFiles,  // the program's Program Files folder (CSIDL_PROGRAM_FILES)
  kDesktop,       // the current user's desktop (CSIDL_DESKTOP)
};

// The file-system path of a known folder, without a trailing separator
// (ANSI code page). Empty when the shell does not answer.
std::string knownFolderPath(KnownFolder folder);

// What the folder browser returned.
struct FolderChoice {
  bool chosen = false;  // false: the user cancelled
  std::string path;     // empty when the item has no file-system path
};

// Shows the shell's folder browser (no owner, the whole shell namespace,
// files listed too) with `title` (ANSI code page) and waits for the user.
FolderChoice browseForFolder(const std::string& title);

using FolderBrowserHook = std::function<FolderChoice(const std::string& title)>;
// Replaces the folder browser for tests; an empty hook restores it.
void setFolderBrowserHook(FolderBrowserHook hook);

// Asks the shell to apply `verb` (for example "open") to `target` (a file
// or a web address) with `showCommand`. True when the shell accepted it.
bool shellOpen(const std::string& verb,
               const std::string& target,
               int showCommand);

using ShellOpenHook = std::function<
    bool(const std::string& verb, const std::string& target, int showCommand)>;
// Replaces the shell's open for tests; an empty hook restores it.
void setShellOpenHook(ShellOpenHook hook);

// The fields of a shell link (ANSI code page). A field left empty
// (std::nullopt) is not set on the link; an empty text is set as empty.
struct ShellLink {
  std::string target;
  std::optional<std::string> arguments;
  std::optional<std::string> iconPath;
  int iconIndex = 0;
  std::optional<std::string> description;
  int showCommand = kShowNormal;
};

// The file name extension of a shell link: ".lnk" on Windows, ".desktop"
// on POSIX.
const char* shellLinkExtension();

// Result of the save step of saveShellLink.
struct ShellLinkSave {
  bool attempted = false;  // the link object was ready and the save ran
  long code = 0;  // the save's HRESULT (on POSIX 0 or an errno HRESULT)
};

// Writes `link` to `linkPath` (replacing a file of that name), as the
// current working copy of the link. True when the save succeeded; `*save`
// (when not null) tells whether the save ran and its result code. No
// working folder and no hot key are set.
bool saveShellLink(const ShellLink& link,
                   const std::string& linkPath,
                   ShellLinkSave* save);

// Reads a shell link back. False when the file is not a readable link.
bool loadShellLink(const std::string& linkPath, ShellLink* link);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_SHELL_H_
