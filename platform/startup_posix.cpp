/*
 * Supplies the POSIX side of process startup: an apartment object that does nothing, and library
 * loading whose handle is deliberately never closed.
 */
#include "platform/startup.h"

#include <dlfcn.h>

#include "platform/posix_support.h"

namespace korvel {
namespace platform {

ComApartment::ComApartment() : initialised_(true) {}

ComApartment::~ComApartment() = default;

bool loadRequiredLibrary(const std::string& fileName) {
  return dlopen(posix::systemText(fileName).c_str(), RTLD_NOW | RTLD_GLOBAL) !=
         nullptr;
}

}  // namespace platform
}  // namespace korvel
