/*
 * Checks the CRC-32 helper against zlib, the gid derived from a gateway address, the gid drawn at
 * random and kept in the registry, and the machine id. The pieces are pinned first with fixed
 * inputs; the device test then accepts whichever source the machine offers, a gateway address or
 * else a gid of eight characters. The tests that read or write the stored gid hold a
 * ScopedRegistry meanwhile.
 */
#include "telemetry/device_identity.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "telemetry_test_support.h"

namespace korvel {
namespace {

TEST(Crc32UpdateTest, EqualsZlibFromAnyRunningValue) {
  const std::string texts[] = {"", "a", "00-1A-2B-3C-4D-5E",
                               std::string(1000, '\xA5')};
  // zlib takes the CRC so far as its first argument, so a start other than 0 means carrying on
  // from that value.
  const uint32_t starts[] = {0u, 0x12345678u, 0xFFFFFFFFu};
  for (const std::string& text : texts) {
    for (uint32_t start : starts) {
      const uint32_t expected = static_cast<uint32_t>(
          crc32(start, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uInt>(text.size())));
      EXPECT_EQ(crc32Update(start, text.data(), text.size()), expected)
          << text.size() << " bytes from " << start;
    }
  }
  // Continuing over a second part gives the CRC of the whole.
  const std::string whole = "continued over two parts";
  // The inner call covers the 9 bytes of "continued", and its result is the start for the
  // remaining 15.
  EXPECT_EQ(crc32Update(crc32Update(7, whole.data(), 9), whole.data() + 9,
                        whole.size() - 9),
            crc32Update(7, whole.data(), whole.size()));
  // The well-known check value of CRC-32, which holds without relying on zlib.
  EXPECT_EQ(crc32Update(0, "123456789", 9), 0xCBF43926u);
}

TEST(GidTest, NegatedHalfOfTheSignedCrc) {
  // The CRC is read as signed, halved towards zero and then negated: 0xFFFFFFFD is -3, half is -1,
  // the result 1. An arithmetic shift would round down to -2 and give 2. Halving before negating
  // also keeps 0x80000000 in range.
  struct Case {
    uint32_t crc;
    int32_t value;
  } cases[] = {
      {1u, 0},
      {0xFFFFFFFFu, 0},  // -1
      {0u, 0},
      {3u, -1},
      {0xFFFFFFFDu, 1},  // -3
      {2147483647u, -1073741823},
      {0x80000000u, 1073741824},  // -2147483648
  };
  for (const Case& c : cases)
    EXPECT_EQ(gid::negatedHalf(c.crc), c.value) << c.crc;
}

TEST(GidTest, GatewayGidIsTheNegatedHalfOfTheAddressTextCrc) {
  const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0xFC, 0x4D, 0x5E};
  const char text[] = "00-1A-2B-FC-4D-5E";
  // The text is hashed as upper-case hex pairs with dashes, 17 bytes without the terminating zero.
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0x12345678u, reinterpret_cast<const Bytef*>(text),
            static_cast<uInt>(std::strlen(text))));
  const int32_t expected = -(static_cast<int32_t>(crc) / 2);
  EXPECT_EQ(gid::fromGatewayMac(mac), std::to_string(expected));
  EXPECT_EQ(gid::fromGatewayMac(mac), gid::fromGatewayMac(mac));
}

TEST(GidTest, RandomGidHasEightDigitsAndFollowsItsSeed) {
  for (uint32_t seed : {0u, 1u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    const std::string drawn = gid::drawRandom(seed);
    ASSERT_EQ(drawn.size(), 8u) << drawn;
    EXPECT_GE(std::stol(drawn), 10000000);
    EXPECT_LE(std::stol(drawn), 99999999);
    EXPECT_EQ(gid::drawRandom(seed), drawn);
  }
  // Seeds outnumber the eight-digit values, so two seeds can share a gid; this holds for the pair
  // 1 and 2.
  EXPECT_NE(gid::drawRandom(1), gid::drawRandom(2));
}

class StoredGidTest : public testing::Test {
 protected:
  test::ScopedRegistry registry_;
};

TEST_F(StoredGidTest, FirstRunStoresAGidThatLaterRunsReturn) {
  EXPECT_FALSE(test::readGidValue().has_value());
  const std::string first = gid::fromRegistry();
  ASSERT_EQ(first.size(), 8u) << first;
  // Stored as REG_SZ with its terminating zero.
  EXPECT_EQ(test::readGidValue(), first + std::string(1, '\0'));
  EXPECT_EQ(gid::fromRegistry(), first);
}

TEST_F(StoredGidTest, AStoredGidIsReturnedAsItIs) {
  // The explicit length of 9 keeps the zero that a plain literal would lose.
  test::writeGidValue(std::string("31415926\0", 9));
  EXPECT_EQ(gid::fromRegistry(), "31415926");
}

TEST_F(StoredGidTest, AnEmptyStoredGidCountsAsMissing) {
  // Here the value exists but holds just its terminator, and the new gid must overwrite it.
  test::writeGidValue(std::string("\0", 1));
  const std::string drawn = gid::fromRegistry();
  ASSERT_EQ(drawn.size(), 8u) << drawn;
  EXPECT_EQ(test::readGidValue(), drawn + std::string(1, '\0'));
}

TEST(DeviceGidTest, IsComputedOnceAndIsNeverEmpty) {
  test::ScopedRegistry registry;
  const std::string gid = getDeviceGid();
  EXPECT_FALSE(gid.empty());
  EXPECT_EQ(getDeviceGid(), gid);
  uint8_t mac[6];
  if (getGatewayMac(mac, sizeof mac))
    EXPECT_EQ(gid, gid::fromGatewayMac(mac));
  else
    EXPECT_EQ(gid.size(), 8u);
}

TEST(GatewayMacTest, RefusesABufferShorterThanAnAddress) {
  uint8_t mac[5];
  EXPECT_FALSE(getGatewayMac(mac, sizeof mac));
  EXPECT_FALSE(getGatewayMac(nullptr, 6));
}

TEST(MachineIdTest, IsAGuidText) {
  const std::string id = getMachineId();
  // Every target here has one: Windows (and Wine) keep it in the registry,
  // the POSIX build derives it from the system's machine id.
  ASSERT_EQ(id.size(), 36u) << id;
  // The size was asserted first, since index 23 would be out of range in a shorter text.
  EXPECT_EQ(id[8], '-');
  EXPECT_EQ(id[13], '-');
  EXPECT_EQ(id[18], '-');
  EXPECT_EQ(id[23], '-');
  EXPECT_EQ(getMachineId(), id);
}

}  // namespace
}  // namespace korvel
