// Network facts that name the machine: the default gateway, the hardware
// address of a neighbour (ARP), and the node field of a sequential UUID (a
// network adapter's hardware address).
//
// On Windows: GetAdaptersInfo with inet_addr, SendARP, UuidCreateSequential.
// The POSIX stand-in reads /proc/net/route for the gateway, /proc/net/arp
// for neighbours (after a datagram has made the kernel ask, when the entry
// is missing) and /sys/class/net for the adapters.

#ifndef PLATFORM_NETWORK_H_
#define PLATFORM_NETWORK_H_

#include <cstdint>

namespace korvel {
namespace platform {

// The IPv4 address of the default gateway of the first network adapter, in
// network byte order (as inet_addr gives it); 0 when there is none.
uint32_t defaultGatewayAddress();

// Asks for the hardware address of IPv4 address `ipv4` (network byte
// order) from any local address. `*length` is the size of `buffer` in bytes
// and receives the length of the address written. False when no answer
// came, or when `buffer` is too small for it.
bool resolveHardwareAddress(uint32_t ipv4,
                            unsigned char* buffer,
                            uint32_t* length);

// The six bytes of the node field of a sequential UUID: the hardware
// address of one of the machine's network adapters, the same on every
// call. On a machine without an adapter, six random bytes with the
// multicast bit set (as the UUID rules say) and the result false.
bool sequentialUuidNode(unsigned char node[6]);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_NETWORK_H_
