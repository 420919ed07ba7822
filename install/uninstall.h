// The removal of an installed product, as the uninstaller does it, without
// any window: what the product folder says of the install in it (the marker
// file's product id, the install record), and the removal of exactly what
// the install put in place.
//
// Removed: every file the record lists, then every folder it lists that is
// left empty (the deepest first), the desktop shortcut (when it leads into
// the product folder), the two icon asset files, the marker file, the URL
// protocol key and the Add/Remove-Programs key (when they name this folder),
// then, once all of that is gone, the skin copy, the uninstaller (unless it
// is the running program, which removes itself afterwards), the marker file
// and the record: while something stays, a second run can still finish the
// job. Files the user added stay, and so do the folders that hold them. A
// key or shortcut of the same product installed in another folder is left
// alone. Nothing below the product folder is removed through a link: a
// file below a folder that has become a link stays (and is named as
// left), and the link itself goes where the record names its folder.

#ifndef INSTALL_UNINSTALL_H_
#define INSTALL_UNINSTALL_H_

#include <string>
#include <vector>

#include "install/install_record.h"

namespace korvel {

// What the product folder says of the install in it.
struct UninstallTarget {
  std::string installDir;     // the product folder, ending with a separator
  std::string productId;      // the marker file's bytes
  std::string displayName;    // ANSI; the shortcut's name
  std::string assetBaseName;  // ANSI; the icon files' name
  bool hasRecord = false;     // the install record could be read
  InstallRecord record;
};

// Reads the marker file and the install record of `installDir` (ending with
// the separator). The display and asset base names come from the record,
// or, from records without them, from the product's URL protocol key.
// False when there is no marker file: no product to remove (a missing or
// unreadable record is not a failure here; hasRecord tells).
bool readUninstallTarget(const std::string& installDir,
                         UninstallTarget* target);

struct UninstallResult {
  int removedFiles = 0;  // files of the record removed
  // What stayed although it should have gone: file paths and key paths.
  std::vector<std::string> remaining;
  bool complete() const { return remaining.empty(); }
};

// Removes the install that `target` describes (see the header comment).
// With `removeUninstaller` the uninstaller file goes too, and then the
// product folder when it is left empty; the running uninstaller leaves both
// to its self-removal. Logs a line for what it
// removed and for what stayed, with the reason. A missing record counts as
// something that stayed: the product's files are then not known.
UninstallResult removeInstallation(const UninstallTarget& target,
                                   bool removeUninstaller);

}  // namespace korvel

#endif  // INSTALL_UNINSTALL_H_
