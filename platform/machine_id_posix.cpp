#include "platform/machine_id.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "platform/registry.h"

namespace korvel {
namespace platform {

namespace {

// Where systemd and D-Bus keep the machine id: 32 hexadecimal digits.
const char* const kMachineIdFiles[] = {"/etc/machine-id",
                                       "/var/lib/dbus/machine-id"};

// The system's machine id as a GUID text, or empty.
std::string systemMachineGuid() {
  for (const char* path : kMachineIdFiles) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line))
      continue;
    std::string digits;
    for (char c : line) {
      if (std::isxdigit(static_cast<unsigned char>(c)))
        digits +=
            static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Anything but 32 digits on the first line moves on to the next file. Dashes were dropped
    // before the count, so an id already written as a GUID passes too.
    if (digits.size() != 32)
      continue;
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" +
           digits.substr(12, 4) + "-" + digits.substr(16, 4) + "-" +
           digits.substr(20, 12);
  }
  return std::string();
}

}  // namespace

bool readMachineIdentifier(const std::string& keyPath,
                           const std::string& valueName,
                           char* buffer,
                           size_t size) {
  if (buffer == nullptr || size < 2)
    return false;
  std::memset(buffer, 0, size);
  RegistryKey key;
  RegistryStatus status = key.open(RegistryHive::kLocalMachine, keyPath,
                                   kRegistryRead, RegistryView::k64Bit);
  if (status == RegistryStatus::kOk) {
    // Holding back one byte keeps the last zero of the memset as the terminator.
    uint32_t bytes = static_cast<uint32_t>(size - 1);
    status = key.queryValue(valueName.c_str(), nullptr, buffer, &bytes);
    if (status != RegistryStatus::kNotFound)
      return status == RegistryStatus::kOk;
  } else if (status != RegistryStatus::kNotFound) {
    return false;
  }
  // Nothing in the registry stand-in: the system's own machine id.
  const std::string guid = systemMachineGuid();
  // The GUID text has 36 characters, so a buffer of 36 bytes is refused and one of 37 just holds
  // it with its NUL.
  if (guid.empty() || guid.size() >= size)
    return false;
  std::memcpy(buffer, guid.data(), guid.size());
  return true;
}

}  // namespace platform
}  // namespace korvel
