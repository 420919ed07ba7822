#include "platform/network.h"

#include <gtest/gtest.h>

#include <cstring>

namespace korvel {
namespace platform {
namespace {

TEST(NetworkTest, TheUuidNodeIsTheSameOnEveryCall) {
  unsigned char first[6], second[6];
  const bool adapter = sequentialUuidNode(first);
  sequentialUuidNode(second);
  if (adapter) {
    EXPECT_EQ(std::memcmp(first, second, 6), 0);
    EXPECT_EQ(first[0] & 1, 0) << "an adapter's address is unicast";
  } else {
    EXPECT_EQ(first[0] & 1, 1) << "a random node has the multicast bit";
  }
}

TEST(NetworkTest, NoHardwareAddressForNoAddressOrNoRoom) {
  unsigned char buffer[6];
  uint32_t length = sizeof(buffer);
  EXPECT_FALSE(resolveHardwareAddress(0, buffer, &length));
  length = 0;
  EXPECT_FALSE(
      resolveHardwareAddress(defaultGatewayAddress(), buffer, &length));
}

}  // namespace
}  // namespace platform
}  // namespace korvel
