// The system side of the shell's folder browser and open, behind the test
// hooks of platform/shell.h. Implemented in shell_win.cpp and
// shell_posix.cpp; used only by shell.cpp.

#ifndef PLATFORM_SHELL_SYSTEM_H_
#define PLATFORM_SHELL_SYSTEM_H_

#include <string>

#include "platform/shell.h"

namespace korvel {
namespace platform {
namespace internal {

FolderChoice systemBrowseForFolder(const std::string& title);

bool systemShellOpen(const std::string& verb,
                     const std::string& target,
                     int showCommand);

}  // namespace internal
}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_SHELL_SYSTEM_H_
