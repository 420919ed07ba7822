#include "platform/startup.h"

#include <dlfcn.h>

namespace korvel {
namespace platform {

bool initComApartment() {
  return true;
}

void uninitCom() {}

bool loadRequiredLibrary(const std::string& fileName) {
  return dlopen(fileName.c_str(), RTLD_NOW | RTLD_GLOBAL) != nullptr;
}

}  // namespace platform
}  // namespace korvel
