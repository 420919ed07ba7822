#include "platform/environment.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

namespace korvel {
namespace platform {

std::string environmentVariable(const std::string& name) {
  DWORD needed = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  if (needed == 0)
    return std::string();
  std::vector<char> buffer(needed);
  DWORD n = GetEnvironmentVariableA(name.c_str(), buffer.data(), needed);
  if (n == 0 || n >= needed)
    return std::string();
  return std::string(buffer.data(), n);
}

bool setEnvironmentVariable(const std::string& name, const std::string& value) {
  // Both the Win32 block and the C runtime's copy, so getenv agrees.
  BOOL ok = SetEnvironmentVariableA(name.c_str(),
                                    value.empty() ? nullptr : value.c_str());
  _putenv_s(name.c_str(), value.c_str());
  return ok != FALSE;
}

}  // namespace platform
}  // namespace korvel
