#include "platform/file_system.h"

#include <windows.h>

namespace korvel {
namespace platform {

bool pathExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace platform
}  // namespace korvel
