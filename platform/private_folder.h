// Folders of the program's own that nobody else may write: where a copy of
// the program runs from (the uninstaller's copy that removes the
// uninstaller), so that no file of someone else's (a library the copy would
// load, a file it would open) can lie beside it.

#ifndef PLATFORM_PRIVATE_FOLDER_H_
#define PLATFORM_PRIVATE_FOLDER_H_

#include <string>

namespace korvel {
namespace platform {

// Creates a new folder in `parent` (ending with the separator) named
// `prefix` and random letters, and returns its path with the separator at
// the end. Only the running user, SYSTEM and the administrators may write
// it (Windows: a protected access list of these three that its files
// inherit; POSIX: mode 0700). A folder that already exists is never used:
// the folder returned was made by this call. Empty when no folder could be
// made (`parent` missing or not writable).
std::string createPrivateFolder(const std::string& parent,
                                const std::string& prefix);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_PRIVATE_FOLDER_H_
