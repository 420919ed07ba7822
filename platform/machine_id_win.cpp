/*
 * Reads the value through RegistryKey with no second source: any status but kOk, from the open or
 * the query, gives false.
 */
#include "platform/machine_id.h"

#include <cstdint>
#include <cstring>

#include "platform/registry.h"

namespace korvel {
namespace platform {

bool readMachineIdentifier(const std::string& keyPath,
                           const std::string& valueName,
                           char* buffer,
                           size_t size) {
  if (buffer == nullptr || size < 2)
    return false;
  RegistryKey key;
  if (key.open(RegistryHive::kLocalMachine, keyPath, kRegistryRead,
               RegistryView::k64Bit) != RegistryStatus::kOk)
    return false;
  std::memset(buffer, 0, size);
  // One byte is kept out of the query's reach, so the zero set there by memset ends the text.
  uint32_t bytes = static_cast<uint32_t>(size - 1);
  return key.queryValue(valueName.c_str(), nullptr, buffer, &bytes) ==
         RegistryStatus::kOk;
}

}  // namespace platform
}  // namespace korvel
