// Small file system queries on paths in the ANSI code page.

#ifndef PLATFORM_FILE_SYSTEM_H_
#define PLATFORM_FILE_SYSTEM_H_

#include <string>

namespace korvel {
namespace platform {

// True when a file or folder exists at `path`.
bool pathExists(const std::string& path);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_FILE_SYSTEM_H_
