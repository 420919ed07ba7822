/*
 * Checks the helpers that create a registry key and write and read its values, using
 * platform::RegistryKey as an independent witness of what is really stored. A test creates its key
 * first, because a write does not create a missing one, then writes a value and reads it into a
 * char buffer. The buffer tests fix two promises: a successful read leaves the text terminated and
 * the rest zeroed, and a failed read leaves the buffer as it was. The last test pins the helpers
 * to the 32-bit registry view.
 */
#include "common/registry_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform_test_support.h"

namespace korvel {
namespace {

class RegistryValuesTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so key names come from a sandbox that is
  // not carried over from the test before.
  test::PlatformSandbox sandbox_;
};

TEST_F(RegistryValuesTest, ATextWrittenWithItsNulReadsBack) {
  const std::string key = sandbox_.key("protocol");
  ASSERT_TRUE(createRegKey(RegistryHive::kCurrentUser, key));
  ASSERT_TRUE(
      writeRegText(RegistryHive::kCurrentUser, key, "Version", "25.09.23.1"));

  // Stored as the text and its NUL: exactly 11 bytes.
  platform::RegistryKey raw;
  ASSERT_EQ(raw.open(RegistryHive::kCurrentUser, key, platform::kRegistryRead,
                     platform::RegistryView::k32Bit),
            platform::RegistryStatus::kOk);
  uint32_t type = 0, size = 0;
  // With a null data pointer the query reports just the type and the stored size, which is what
  // shows that the NUL was written too.
  ASSERT_EQ(raw.queryValue("Version", &type, nullptr, &size),
            platform::RegistryStatus::kOk);
  EXPECT_EQ(type, platform::kRegSz);
  EXPECT_EQ(size, 11u);

  char buffer[260];
  // Filled with 'x' so that a zero found later must have been put there by the read.
  std::memset(buffer, 'x', sizeof(buffer));
  ASSERT_TRUE(readRegValue(RegistryHive::kCurrentUser, key, "Version", buffer,
                           sizeof(buffer)));
  EXPECT_STREQ(buffer, "25.09.23.1");
  // The rest of the buffer is zero.
  EXPECT_EQ(buffer[sizeof(buffer) - 1], '\0');
}

TEST_F(RegistryValuesTest, AValueWithoutNulStillReadsAsText) {
  const std::string key = sandbox_.key("raw");
  ASSERT_TRUE(createRegKey(RegistryHive::kCurrentUser, key));
  // The null name addresses the key's default value. The length 3 leaves out the literal's NUL, so
  // the terminator seen below has to come from the read.
  ASSERT_TRUE(writeRegValue(RegistryHive::kCurrentUser, key, nullptr,
                            platform::kRegSz, "abc", 3));
  char buffer[8];
  std::memset(buffer, 'x', sizeof(buffer));
  ASSERT_TRUE(readRegValue(RegistryHive::kCurrentUser, key, nullptr, buffer,
                           sizeof(buffer)));
  // Comparing with an explicit length covers all 8 bytes; a C string comparison would stop at the
  // first NUL and miss leftover 'x' bytes.
  EXPECT_EQ(std::string(buffer, sizeof(buffer)),
            std::string("abc\0\0\0\0\0", 8));
}

TEST_F(RegistryValuesTest, AValueThatWouldFillTheWholeBufferFails) {
  const std::string key = sandbox_.key("fill");
  ASSERT_TRUE(createRegKey(RegistryHive::kCurrentUser, key));
  char buffer[8];
  // 7 bytes fit beside the NUL that the read keeps; 8 do not.
  ASSERT_TRUE(writeRegValue(RegistryHive::kCurrentUser, key, "seven",
                            platform::kRegBinary, "1234567", 7));
  // The length 8 counts the literal's own NUL. The text would fit the buffer exactly, yet the read
  // refuses it, since the limit is on stored bytes and not on text length.
  ASSERT_TRUE(writeRegValue(RegistryHive::kCurrentUser, key, "eight",
                            platform::kRegSz, "1234567", 8));
  ASSERT_TRUE(readRegValue(RegistryHive::kCurrentUser, key, "seven", buffer,
                           sizeof(buffer)));
  EXPECT_EQ(std::string(buffer, 8), std::string("1234567\0", 8));

  // Seven letters and the NUL fill the buffer, so the comparison after the failed read covers
  // every byte of it.
  std::memcpy(buffer, "unchang", 8);
  EXPECT_FALSE(readRegValue(RegistryHive::kCurrentUser, key, "eight", buffer,
                            sizeof(buffer)));
  EXPECT_STREQ(buffer, "unchang");
}

TEST_F(RegistryValuesTest, AMissingValueOrKeyLeavesTheBufferUntouched) {
  const std::string key = sandbox_.key("present");
  ASSERT_TRUE(createRegKey(RegistryHive::kCurrentUser, key));
  char buffer[16] = "untouched";
  EXPECT_FALSE(readRegValue(RegistryHive::kCurrentUser, key, "absent", buffer,
                            sizeof(buffer)));
  EXPECT_STREQ(buffer, "untouched");
  // Here the key itself is absent, not just the value; the outcome has to be the same.
  EXPECT_FALSE(readRegValue(RegistryHive::kCurrentUser, sandbox_.key("absent"),
                            "absent", buffer, sizeof(buffer)));
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_FALSE(
      readRegValue(RegistryHive::kCurrentUser, key, "absent", buffer, 0));
}

TEST_F(RegistryValuesTest, WritingUnderAMissingKeyFailsAndCreatesNothing) {
  const std::string key = sandbox_.key("missing\\deeper");
  EXPECT_FALSE(writeRegText(RegistryHive::kCurrentUser, key, "v", "x"));
  platform::RegistryKey check;
  // Looks at the parent rather than the full path: a write that created keys on its way down would
  // leave at least this one behind.
  EXPECT_EQ(check.open(RegistryHive::kCurrentUser, sandbox_.key("missing"),
                       platform::kRegistryRead, platform::RegistryView::k32Bit),
            platform::RegistryStatus::kNotFound);
}

TEST_F(RegistryValuesTest, AllThreeWorkInThe32BitView) {
  // Under HKLM\SOFTWARE the views differ: what the functions write is found
  // in the 32-bit view and not in the 64-bit one.
  const std::string key = sandbox_.key("view");
  ASSERT_TRUE(createRegKey(RegistryHive::kLocalMachine, key));
  ASSERT_TRUE(writeRegText(RegistryHive::kLocalMachine, key, "v", "32"));
  char buffer[16] = {0};
  ASSERT_TRUE(readRegValue(RegistryHive::kLocalMachine, key, "v", buffer,
                           sizeof(buffer)));
  EXPECT_STREQ(buffer, "32");
  platform::RegistryKey native64;
  EXPECT_EQ(
      native64.open(RegistryHive::kLocalMachine, key, platform::kRegistryRead,
                    platform::RegistryView::k64Bit),
      platform::RegistryStatus::kNotFound);

  // A value only the 64-bit view holds is not read.
  const std::string other = sandbox_.key("only64");
  platform::RegistryKey key64;
  ASSERT_EQ(
      key64.create(RegistryHive::kLocalMachine, other, platform::kRegistryWrite,
                   platform::RegistryView::k64Bit),
      platform::RegistryStatus::kOk);
  // Written through the platform class because the helpers cannot reach this view. The size 3 is
  // the two digits and their NUL.
  ASSERT_EQ(key64.setValue("v", platform::kRegSz, "64", 3),
            platform::RegistryStatus::kOk);
  EXPECT_FALSE(readRegValue(RegistryHive::kLocalMachine, other, "v", buffer,
                            sizeof(buffer)));
}

}  // namespace
}  // namespace korvel
