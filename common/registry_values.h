// The program's three registry functions, used for every registry value it
// reads or writes itself (the test-environment and console switches, the
// URL protocol and registration keys, the Steam probe, the stored GID).
//
// All three work in the 32-bit registry view, so the 64-bit build (used for
// tests) reads and writes the same keys as the shipped 32-bit program,
// which lands there by default on 64-bit Windows.

#ifndef COMMON_REGISTRY_VALUES_H_
#define COMMON_REGISTRY_VALUES_H_

#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace korvel {

using platform::RegistryHive;

// Reads value `valueName` (null for the default value) of the existing key
// `subKey` into `buffer` of `bufferSize` bytes. The value must fit in
// bufferSize - 1 bytes: on success the rest of the buffer is zero, so text
// read always ends in a NUL inside it, and a value that would fill the whole
// buffer fails. The value's type is not looked at. False when the key or
// value is missing or does not fit; the buffer is then left untouched.
[[nodiscard]] bool readRegValue(RegistryHive hive,
                                const std::string& subKey,
                                const char* valueName,
                                char* buffer,
                                uint32_t bufferSize);

// Writes value `valueName` (null for the default value) of `type` with the
// `size` bytes at `data` under the existing key `subKey`. False when the key
// does not exist (nothing is created) or the write fails.
bool writeRegValue(RegistryHive hive,
                   const std::string& subKey,
                   const char* valueName,
                   uint32_t type,
                   const void* data,
                   uint32_t size);

// Writes `text` as a REG_SZ whose data is the text and its terminating NUL,
// the way every text value of the program is stored.
bool writeRegText(RegistryHive hive,
                  const std::string& subKey,
                  const char* valueName,
                  const std::string& text);

// Creates key `subKey` (and missing parents), or opens it when it exists.
// True when the key exists afterwards.
bool createRegKey(RegistryHive hive, const std::string& subKey);

// Deletes key `subKey` with its values and sub-keys. True when the key is
// gone afterwards (also when there was none).
bool deleteRegKey(RegistryHive hive, const std::string& subKey);

}  // namespace korvel

#endif  // COMMON_REGISTRY_VALUES_H_
