// The readers behind the POSIX stand-in of platform/network.h, given the
// text of the kernel's files so that they can be tested with fixtures.

#ifndef PLATFORM_NETWORK_POSIX_H_
#define PLATFORM_NETWORK_POSIX_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvel {
namespace platform {
namespace posix {

// The gateway of the first default route (destination and mask 0, route up
// and through a gateway) in the text of /proc/net/route, in network byte
// order; 0 when there is none.
uint32_t parseDefaultGateway(const std::string& routeTable);

// Looks up `ipv4` (network byte order) in the text of /proc/net/arp. True
// with the hardware address in `buffer` (at most `capacity` bytes, its
// length in `*length`) for a complete entry.
bool parseArpEntry(const std::string& arpTable,
                   uint32_t ipv4,
                   unsigned char* buffer,
                   size_t capacity,
                   size_t* length);

// Parses "aa:bb:cc:dd:ee:ff" (any number of bytes, at most `capacity`).
// Returns the number of bytes, or 0 when the text is not such an address.
size_t parseHardwareAddress(const std::string& text,
                            unsigned char* buffer,
                            size_t capacity);

}  // namespace posix
}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_NETWORK_POSIX_H_
