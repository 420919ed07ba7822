#include "platform/temp_folder.h"

#include <cstdlib>

namespace korvel {
namespace platform {

std::string temporaryFolder() {
  // TMPDIR as the system's tools read it, /tmp otherwise.
  const char* dir = std::getenv("TMPDIR");
  std::string folder = (dir && *dir) ? dir : "/tmp";
  if (folder.back() != '/')
    folder += '/';
  return folder;
}

}  // namespace platform
}  // namespace korvel
