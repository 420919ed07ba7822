#include "platform/startup.h"

#include <windows.h>

#include <objbase.h>

namespace korvel {
namespace platform {

bool initComApartment() {
  return SUCCEEDED(CoInitialize(nullptr));
}

void uninitCom() {
  CoUninitialize();
}

bool loadRequiredLibrary(const std::string& fileName) {
  return LoadLibraryA(fileName.c_str()) != nullptr;
}

}  // namespace platform
}  // namespace korvel
