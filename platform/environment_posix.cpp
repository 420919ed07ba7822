#include "platform/environment.h"

#include <stdlib.h>

namespace korvel {
namespace platform {

std::string environmentVariable(const std::string& name) {
  const char* value = getenv(name.c_str());
  return value ? std::string(value) : std::string();
}

bool setEnvironmentVariable(const std::string& name, const std::string& value) {
  if (value.empty())
    return unsetenv(name.c_str()) == 0;
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

}  // namespace platform
}  // namespace korvel
