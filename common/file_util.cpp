/*
 * Finds the running module and derives its path and folder from it.
 */
#include "common/file_util.h"

#include "platform/file_system.h"

namespace korvel {

platform::ModuleHandle ownModule() {
  static const platform::ModuleHandle module =
      platform::moduleContaining(reinterpret_cast<const void*>(&ownModule));
  return module;
}

std::string ownModulePath() {
  return platform::modulePath(ownModule());
}

std::string moduleDir() {
  std::string path = ownModulePath();
  size_t slash = path.find_last_of(platform::kPathSeparator);
  if (slash == std::string::npos)
    return std::string();
  // Keeping the separator lets callers append a bare file name, as overrideBase does.
  return path.substr(0, slash + 1);
}

bool fileExists(const std::string& path) {
  return platform::pathExists(path);
}

}  // namespace korvel
