// The executable's own module and folder, and file existence tests.

#ifndef COMMON_FILE_UTIL_H_
#define COMMON_FILE_UTIL_H_

#include <string>

#include "platform/module.h"

namespace korvel {

// The module of the running executable, found once from the address of one
// of its own functions and kept for the rest of the run.
platform::ModuleHandle ownModule();

// The executable's full path; empty when it cannot be read.
std::string ownModulePath();

// The executable's folder, ending with the path separator; empty when the
// module's path cannot be read.
std::string moduleDir();

// True when a file or folder exists at `path`.
bool fileExists(const std::string& path);

}  // namespace korvel

#endif  // COMMON_FILE_UTIL_H_
