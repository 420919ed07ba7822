#include "platform/environment.h"

#include <stdlib.h>

#include "platform/posix_support.h"

namespace korvel {
namespace platform {

// The environment is UTF-8; the program's texts are ANSI, as the values
// GetEnvironmentVariableA gives on Windows.
std::string environmentVariable(const std::string& name) {
  return posix::programText(posix::systemEnvironment(name.c_str()));
}

bool setEnvironmentVariable(const std::string& name, const std::string& value) {
  if (value.empty())
    return unsetenv(name.c_str()) == 0;
  return setenv(name.c_str(), posix::systemText(value).c_str(), 1) == 0;
}

}  // namespace platform
}  // namespace korvel
