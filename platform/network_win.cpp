/*
 * Asks the IP Helper and RPC libraries for the gateway, a neighbour's hardware address and a
 * UUID's node field. The functions are independent of each other and turn a failed library call
 * into 0 or false.
 */
#include "platform/network.h"

#include <windows.h>
#include <winsock2.h>

#include <iphlpapi.h>
#include <rpc.h>

#include <cstring>
#include <vector>

namespace korvel {
namespace platform {

uint32_t defaultGatewayAddress() {
  ULONG size = 0;
  // Called without a buffer, this is expected to overflow and report the size needed; any other
  // outcome means there is no list to read.
  if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0)
    return 0;
  std::vector<unsigned char> block(size, 0);
  auto* adapters = reinterpret_cast<IP_ADAPTER_INFO*>(block.data());
  if (GetAdaptersInfo(adapters, &size) != ERROR_SUCCESS)
    return 0;
  unsigned long address = inet_addr(adapters->GatewayList.IpAddress.String);
  if (address == INADDR_NONE)
    return 0;
  return static_cast<uint32_t>(address);
}

bool resolveHardwareAddress(uint32_t ipv4,
                            unsigned char* buffer,
                            uint32_t* length) {
  if (buffer == nullptr || length == nullptr || *length == 0)
    return false;
  // SendARP writes whole ULONGs; it gets a buffer of its own of the
  // offered size, rounded up, and only the answer is copied out.
  std::vector<ULONG> answer((*length + sizeof(ULONG) - 1) / sizeof(ULONG), 0);
  // A `*length` of 6 gives (6 + 3) / 4 = 2 ULONGs, 8 bytes, yet SendARP is offered only the
  // caller's 6.
  ULONG answerLength = *length;
  if (SendARP(static_cast<IPAddr>(ipv4), 0, answer.data(), &answerLength) !=
          NO_ERROR ||
      answerLength > *length) {
    return false;
  }
  std::memcpy(buffer, answer.data(), answerLength);
  *length = answerLength;
  return true;
}

bool sequentialUuidNode(unsigned char node[6]) {
  UUID uuid{};
  RPC_STATUS status = UuidCreateSequential(&uuid);
  // Data4 begins with two bytes of clock sequence; the node is the remaining six, copied whatever
  // the status.
  std::memcpy(node, uuid.Data4 + 2, 6);
  return status == RPC_S_OK;
}

}  // namespace platform
}  // namespace korvel
