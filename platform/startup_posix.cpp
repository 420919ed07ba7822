#include "platform/startup.h"

#include <dlfcn.h>

namespace korvel {
namespace platform {

ComApartment::ComApartment() : initialised_(true) {}

ComApartment::~ComApartment() = default;

bool loadRequiredLibrary(const std::string& fileName) {
  return dlopen(fileName.c_str(), RTLD_NOW | RTLD_GLOBAL) != nullptr;
}

}  // namespace platform
}  // namespace korvel
