#include "platform/console.h"

namespace korvel {
namespace platform {

bool openConsole(const char*, const char*, const char*, const char*) {
  // The process's standard streams are already its console.
  return true;
}

}  // namespace platform
}  // namespace korvel
