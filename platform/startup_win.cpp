/*
 * Ties COM initialisation to an object's lifetime and loads required system libraries.
 */
#include "platform/startup.h"

#include <windows.h>

#include <objbase.h>

#include "platform/module.h"

namespace korvel {
namespace platform {

// S_FALSE, for a thread already in this model, counts as success and also needs its
// CoUninitialize.
ComApartment::ComApartment()
    : initialised_(
          SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

ComApartment::~ComApartment() {
  if (initialised_)
    CoUninitialize();
}

bool loadRequiredLibrary(const std::string& fileName) {
  return loadSystemLibrary(fileName) != nullptr;
}

}  // namespace platform
}  // namespace korvel
