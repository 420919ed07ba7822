/*
 * Reads, writes, creates and deletes registry values and keys, each call opening the key it needs
 * in one fixed view and reporting plain success or failure. Writing does not create a missing key,
 * so createRegKey has to come first for a new one.
 */
#include "common/registry_values.h"

#include <cstring>
#include <limits>
#include <vector>

namespace korvel {

namespace {

constexpr platform::RegistryView kView = platform::RegistryView::k32Bit;

}  // namespace

bool readRegValue(RegistryHive hive,
                  const std::string& subKey,
                  const char* valueName,
                  char* buffer,
                  uint32_t bufferSize) {
  // A size of zero must stop here, since bufferSize - 1 would wrap to 4294967295.
  if (buffer == nullptr || bufferSize == 0)
    return false;
  platform::RegistryKey key;
  if (key.open(hive, subKey, platform::kRegistryRead, kView) !=
      platform::RegistryStatus::kOk) {
    return false;
  }
  // The query goes to a zeroed copy one byte shorter than the buffer; only
  // a complete read reaches the caller's buffer, so a failed one (even one
  // that ran out of room) leaves it as it was.
  std::vector<char> scratch(bufferSize, '\0');
  // With a buffer of 8 the query may fill 7 bytes, and the eighth keeps its zero as the
  // terminator.
  uint32_t size = bufferSize - 1;
  if (key.queryValue(valueName, nullptr, scratch.data(), &size) !=
      platform::RegistryStatus::kOk) {
    return false;
  }
  std::memcpy(buffer, scratch.data(), bufferSize);
  return true;
}

bool writeRegValue(RegistryHive hive,
                   const std::string& subKey,
                   const char* valueName,
                   uint32_t type,
                   const void* data,
                   uint32_t size) {
  platform::RegistryKey key;
  if (key.open(hive, subKey, platform::kRegistryWrite, kView) !=
      platform::RegistryStatus::kOk) {
    return false;
  }
  return key.setValue(valueName, type, data, size) ==
         platform::RegistryStatus::kOk;
}

bool writeRegText(RegistryHive hive,
                  const std::string& subKey,
                  const char* valueName,
                  const std::string& text) {
  // The size passed on includes the NUL, so the longest text accepted is 4294967294 bytes; one
  // more would make the sum wrap to 0 in 32 bits.
  if (text.size() >= std::numeric_limits<uint32_t>::max())
    return false;
  return writeRegValue(hive, subKey, valueName, platform::kRegSz, text.c_str(),
                       static_cast<uint32_t>(text.size() + 1));
}

bool createRegKey(RegistryHive hive, const std::string& subKey) {
  platform::RegistryKey key;
  return key.create(hive, subKey,
                    platform::kRegistryRead | platform::kRegistryWrite,
                    kView) == platform::RegistryStatus::kOk;
}

bool deleteRegKey(RegistryHive hive, const std::string& subKey) {
  // A key that was not there counts as deleted, so repeating the call still succeeds.
  const platform::RegistryStatus status =
      platform::deleteRegistryTree(hive, subKey, kView);
  return status == platform::RegistryStatus::kOk ||
         status == platform::RegistryStatus::kNotFound;
}

}  // namespace korvel
