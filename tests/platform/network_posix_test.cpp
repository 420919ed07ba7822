// The readers of the kernel's network files, on fixtures.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "platform/network_posix.h"

namespace korvel {
namespace platform {
namespace posix {
namespace {

uint32_t ip(const char* dotted) {
  return inet_addr(dotted);
}

TEST(NetworkPosixTest, TheDefaultRouteGivesTheGateway) {
  const std::string table =
      "Iface\tDestination\tGateway "
      "\tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t0010A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "eth0\t00000000\t0100A8C0\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"  // not via
                                                                      // a
                                                                      // gateway
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "eth1\t00000000\t FE01A8C0\t0003\t0\t0\t700\t00000000\t0\t0\t0\n";
  EXPECT_EQ(parseDefaultGateway(table), ip("192.168.1.1"));
  EXPECT_EQ(parseDefaultGateway(
                "Iface\tDestination\tGateway\n"
                "eth0\t0010A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"),
            0u);
  EXPECT_EQ(parseDefaultGateway(""), 0u);
}

TEST(NetworkPosixTest, OnlyCompleteArpEntriesGiveAnAddress) {
  const std::string table =
      "IP address       HW type     Flags       HW address            Mask     "
      "Device\n"
      "192.168.1.7      0x1         0x0         00:00:00:00:00:00     *        "
      "eth0\n"
      "192.168.1.1      0x1         0x2         a4:2b:B0:0c:5d:6e     *        "
      "eth0\n";
  unsigned char mac[6] = {0};
  size_t length = 0;
  ASSERT_TRUE(
      parseArpEntry(table, ip("192.168.1.1"), mac, sizeof(mac), &length));
  ASSERT_EQ(length, 6u);
  const unsigned char expected[6] = {0xa4, 0x2b, 0xb0, 0x0c, 0x5d, 0x6e};
  EXPECT_EQ(std::string(reinterpret_cast<char*>(mac), 6),
            std::string(reinterpret_cast<const char*>(expected), 6));
  EXPECT_FALSE(
      parseArpEntry(table, ip("192.168.1.7"), mac, sizeof(mac), &length));
  EXPECT_FALSE(parseArpEntry(table, ip("10.0.0.1"), mac, sizeof(mac), &length));
  // No room for the address.
  EXPECT_FALSE(parseArpEntry(table, ip("192.168.1.1"), mac, 4, &length));
}

TEST(NetworkPosixTest, HardwareAddressText) {
  unsigned char b[8];
  EXPECT_EQ(parseHardwareAddress("00:1a:2B:3c:4d:5e", b, sizeof(b)), 6u);
  EXPECT_EQ(b[1], 0x1a);
  EXPECT_EQ(b[2], 0x2b);
  for (const char* bad : {"", "0:1a", "00:1a:", "00-1a-2b", "zz:00", "001a"})
    EXPECT_EQ(parseHardwareAddress(bad, b, sizeof(b)), 0u) << bad;
  EXPECT_EQ(parseHardwareAddress("00:11:22", b, 2), 0u);
}

}  // namespace
}  // namespace posix
}  // namespace platform
}  // namespace korvel
