// The ASCII case and prefix rules: only A-Z and a-z change case, never the
// punctuation beside them in the code table nor the bytes of other
// characters, and prefixes and suffixes are found with or without case.

#include "platform/ascii_text.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace platform {
namespace {

TEST(AsciiTextTest, OnlyAsciiLettersChangeCase) {
  const struct {
    const char* text;
    const char* lower;
    const char* upper;
  } cases[] = {
      {"Korvel Setup 25.09", "korvel setup 25.09", "KORVEL SETUP 25.09"},
      // The neighbours of the letters in the code table.
      {"@[`{", "@[`{", "@[`{"},
      {"AZaz", "azaz", "AZAZ"},
      // A double-byte character (code page 936) and a Latin-1 byte.
      {"\xD6\xD0x\xC4", "\xD6\xD0x\xC4", "\xD6\xD0X\xC4"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(asciiLower(std::string(c.text)), c.lower);
    EXPECT_EQ(asciiUpper(std::string(c.text)), c.upper);
    for (size_t i = 0; c.text[i] != '\0'; ++i)
      EXPECT_EQ(asciiLower(c.text[i]), c.lower[i]) << i;
  }
}

TEST(AsciiTextTest, ComparesWholeTextsPrefixesAndSuffixes) {
  const struct {
    const char* text;
    const char* other;
    bool equalIgnoringCase;
    bool startsWith;
    bool endsWith;
    bool startsWithIgnoringCase;
  } cases[] = {
      {"abc", "abc", true, true, true, true},
      {"ABC", "abc", true, false, false, true},
      {"C:\\Games\\Korvel\\k.exe", "C:\\Games\\Korvel\\", false, true, false,
       true},
      {"C:\\GAMES\\KORVEL\\k.exe", "c:\\games\\korvel\\", false, false, false,
       true},
      {"0123abcd.7.rng", ".rng", false, false, true, false},
      {"ab", "abc", false, false, false, false},
      {"abc", "", false, true, true, true},
      // Bytes 0x20 apart that are not letters are not one another's case.
      {"[@", "{`", false, false, false, false},
      {"\xD6\xD0", "\xF6\xF0", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.other);
    EXPECT_EQ(equalsIgnoringAsciiCase(c.text, c.other), c.equalIgnoringCase);
    EXPECT_EQ(startsWith(c.text, c.other), c.startsWith);
    EXPECT_EQ(endsWith(c.text, c.other), c.endsWith);
    EXPECT_EQ(startsWithIgnoringAsciiCase(c.text, c.other),
              c.startsWithIgnoringCase);
    // Wide text follows the same rule; 0xD6 and 0xF6 are then the Latin
    // letters O and o with diaeresis, which keep their case too.
    const std::string narrow(c.text);
    const std::string otherNarrow(c.other);
    std::wstring wide;
    std::wstring otherWide;
    for (unsigned char byte : narrow)
      wide += static_cast<wchar_t>(byte);
    for (unsigned char byte : otherNarrow)
      otherWide += static_cast<wchar_t>(byte);
    EXPECT_EQ(equalsIgnoringAsciiCase(wide, otherWide), c.equalIgnoringCase);
  }
}

}  // namespace
}  // namespace platform
}  // namespace korvel
