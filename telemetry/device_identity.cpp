/*
 * Derives the identifiers that tell one machine from another. The GID comes from the hardware
 * address of the default gateway, hashed with a CRC and printed as a decimal number; when that
 * address cannot be had, a GID stored in the user's registry is used, or a random one is drawn and
 * stored there. The first result is kept for the life of the process. The machine identifier is
 * independent of this and is read from the system on each call.
 */
#include "telemetry/device_identity.h"

#include <cstdio>
#include <ctime>
#include <random>

#include "common/format.h"
#include "common/registry_values.h"
#include "common/scrambled_text.h"
#include "platform/machine_id.h"
#include "platform/network.h"
#include "platform/process.h"

namespace korvel {

namespace {

constexpr auto kGidKeyPath = KORVEL_SCRAMBLE("SOFTWARE\\VantrelData");
constexpr auto kGidValueName = KORVEL_SCRAMBLE("GID");
// Both formats make the gateway-derived GID; changing either would change
// the GID of every machine.
constexpr auto kMacFormat =
    KORVEL_SCRAMBLE_FORMAT("%02X-%02X-%02X-%02X-%02X-%02X");
constexpr auto kGidFormat = KORVEL_SCRAMBLE_FORMAT("%d");
constexpr auto kRandomGidFormat = KORVEL_SCRAMBLE_FORMAT("%d");
// Where the system keeps its machine identifier (64-bit view).
constexpr auto kMachineIdKeyPath =
    KORVEL_SCRAMBLE("SOFTWARE\\Microsoft\\Cryptography");
constexpr auto kMachineIdValueName = KORVEL_SCRAMBLE("MachineGuid");

constexpr uint32_t kGidCrcStart = 0x12345678u;
constexpr size_t kStoredGidBufferSize = 256;
constexpr size_t kMachineIdBufferSize = 64;
constexpr size_t kMacLength = 6;
constexpr int kRandomGidLow = 10000000;
constexpr int kRandomGidHigh = 99999999;

struct CrcTable {
  uint32_t entries[256];
  CrcTable() {
    for (uint32_t n = 0; n < 256; ++n) {
      // Entry n is the effect of shifting byte n through the reflected polynomial bit by bit: 128
      // reaches 1 after seven shifts, and the eighth makes entry 128 equal 0xEDB88320.
      uint32_t c = n;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
  }
};

}  // namespace

uint32_t crc32Update(uint32_t crc, const void* data, size_t length) {
  static const CrcTable table;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Inverting on entry and again on return lets calls be chained: passing one block's result as
  // crc for the next gives the CRC of both blocks joined. A length of 0 returns crc unchanged.
  uint32_t c = ~crc;
  for (size_t i = 0; i < length; ++i)
    c = table.entries[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

namespace gid {

int32_t negatedHalf(uint32_t crc) {
  // Two's complement reading of the CRC; the half of INT32_MIN is
  // -1073741824, so the negation cannot overflow.
  const int32_t signedCrc = static_cast<int32_t>(crc);
  // Division rounds toward zero: 5 gives -2, 0xFFFFFFFD is read as -3 and gives 1, and both 0 and
  // 1 give 0.
  return -(signedCrc / 2);
}

std::string fromGatewayMac(const uint8_t* mac) {
  const std::string text =
      formatText(kMacFormat, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  // The CRC runs over the 17 printed characters, not the six raw bytes, so letter case and dashes
  // are part of the result.
  const uint32_t crc = crc32Update(kGidCrcStart, text.data(), text.size());
  return formatText(kGidFormat, negatedHalf(crc));
}

std::string drawRandom(uint32_t seed) {
  std::mt19937 generator(seed);
  // Both bounds are included, so a drawn GID always has eight digits and no sign, while one made
  // from a gateway address may be negative.
  std::uniform_int_distribution<int> digits(kRandomGidLow, kRandomGidHigh);
  return formatText(kRandomGidFormat, digits(generator));
}

std::string fromRegistry() {
  const std::string keyPath = kGidKeyPath.str();
  const auto valueName = kGidValueName.reveal();
  char stored[kStoredGidBufferSize] = {};
  // A missing, unreadable or empty value leads to a new draw; storing that draw lets later runs
  // return the same GID.
  if (readRegValue(platform::RegistryHive::kCurrentUser, keyPath,
                   valueName.c_str(), stored, sizeof stored) &&
      stored[0] != '\0')
    return stored;
  const uint32_t seed =
      static_cast<uint32_t>(std::time(nullptr)) ^ platform::currentProcessId();
  const std::string drawn = drawRandom(seed);
  // A failure to store it is ignored: this run uses the drawn GID anyway.
  if (createRegKey(platform::RegistryHive::kCurrentUser, keyPath))
    (void)writeRegText(platform::RegistryHive::kCurrentUser, keyPath,
                       valueName.c_str(), drawn);
  return drawn;
}

}  // namespace gid

std::string getDeviceGid() {
  static std::string cache;
  // Once set, the GID no longer follows a change of gateway while the process runs.
  if (!cache.empty())
    return cache;
  uint8_t mac[kMacLength] = {};
  if (getGatewayMac(mac, sizeof mac))
    cache = gid::fromGatewayMac(mac);
  else
    cache = gid::fromRegistry();
  return cache;
}

uint32_t getGatewayAddress() {
  return platform::defaultGatewayAddress();
}

bool getGatewayMac(uint8_t* buffer, size_t length) {
  if (buffer == nullptr || length < kMacLength)
    return false;
  const uint32_t address = getGatewayAddress();
  if (address == 0)
    return false;
  // The caller's real buffer length, so the answer can never be written
  // past the buffer.
  uint32_t addressLength = static_cast<uint32_t>(length);
  // addressLength goes in as the buffer's capacity and is checked afterwards as the length of the
  // answer, so an address shorter than six bytes counts as a failure.
  return platform::resolveHardwareAddress(address, buffer, &addressLength) &&
         addressLength >= kMacLength;
}

std::string getMachineId() {
  char buffer[kMachineIdBufferSize] = {};
  // An empty string tells the caller that the identifier could not be read.
  if (!platform::readMachineIdentifier(kMachineIdKeyPath.str(),
                                       kMachineIdValueName.str(), buffer,
                                       sizeof buffer))
    return std::string();
  return buffer;
}

}  // namespace korvel
