// The two identifiers that name the machine in analytics events.
//
// The GID is the installer's own device id. It is derived from the hardware
// address of the default gateway when an ARP request for it succeeds, so it
// is the same for every run and every user on that network; otherwise it is
// a random eight-digit number kept in the current user's registry.
//
// The machine identifier is the one the system keeps for cryptography
// (read in the 64-bit registry view); the analytics client sends it as
// "#device_id" and uses it as the default distinct id.

#ifndef TELEMETRY_DEVICE_IDENTITY_H_
#define TELEMETRY_DEVICE_IDENTITY_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvel {

// The GID, computed on the first call and cached for the process. Never
// empty: when neither the gateway nor a stored GID is available a new one is
// drawn (and stored when the registry allows it). Not safe to call from two
// threads at once; the event posting layer calls it under its send lock.
std::string getDeviceGid();

// The IPv4 address of the first gateway of the first network adapter, in
// network byte order as the dotted-address conversion gives it; 0 when there
// is none.
uint32_t getGatewayAddress();

// Sends an ARP request for the gateway and, on success, writes its hardware
// address (six bytes) to `buffer` and returns true. False when there is no
// gateway, no answer, or `length` is below 6.
bool getGatewayMac(uint8_t* buffer, size_t length);

// Continues the CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, zlib's
// conventions) from the running value `crc` over `length` bytes at `data`.
// crc32Update(0, ...) is the plain CRC-32 of the bytes.
uint32_t crc32Update(uint32_t crc, const void* data, size_t length);

// The machine identifier, or an empty text when it cannot be read.
std::string getMachineId();

namespace gid {

// The value a gateway-derived GID is made of: minus half of `crc` taken as a
// signed 32-bit number, the division truncating toward zero.
int32_t negatedHalf(uint32_t crc);

// The GID for a gateway hardware address of six bytes.
std::string fromGatewayMac(const uint8_t* mac);

// A random GID: an MT19937 generator seeded with `seed`, one number drawn
// uniformly from 10000000 to 99999999, in decimal.
std::string drawRandom(uint32_t seed);

// The registry path of getDeviceGid without a gateway: the stored GID when
// one can be read and is not empty, otherwise a new random one that is
// written back (a failed write is ignored).
std::string fromRegistry();

}  // namespace gid

}  // namespace korvel

#endif  // TELEMETRY_DEVICE_IDENTITY_H_
