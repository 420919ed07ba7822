#include "platform/file_system.h"

#include <sys/stat.h>

namespace korvel {
namespace platform {

bool pathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace platform
}  // namespace korvel
