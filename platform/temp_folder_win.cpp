#include "platform/temp_folder.h"

#include <windows.h>

namespace korvel {
namespace platform {

std::string temporaryFolder() {
  char buffer[MAX_PATH + 1] = {};
  DWORD n = GetTempPathA(sizeof(buffer), buffer);
  if (n == 0 || n > MAX_PATH)
    return std::string();
  return std::string(buffer, n);
}

}  // namespace platform
}  // namespace korvel
