#include "platform/file_system.h"

namespace korvel {
namespace platform {

bool FileTraits::close(std::FILE* file) {
  return std::fclose(file) == 0;
}

}  // namespace platform
}  // namespace korvel
