/*
 * Checks the JSON writer behind the event properties: which texts it accepts, how it orders and
 * escapes members, and how it prints a time. Values are set on an object by key and come out in
 * one string from toJson(), which the tests compare byte for byte. A refused text leaves the
 * object as it was and is reported on stderr. PropertiesNode shares this behaviour but stays flat,
 * ignoring nested objects.
 */
#include "telemetry/properties_node.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace analytics {
namespace {

// The name becomes part of the test's name, so it may hold just letters and digits and must be
// unique.
struct TextCase {
  const char* name;
  std::string text;
  bool valid;
};

std::string repeated(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i)
    text += piece;
  return text;
}

class TextRuleTest : public testing::TestWithParam<TextCase> {};

TEST_P(TextRuleTest, AcceptsOnlyStrictUtf8UpTo8192Bytes) {
  EXPECT_EQ(isValidText(GetParam().text), GetParam().valid);
}

// Limits are tested from both sides: ED 9F BF is the last character below the surrogates and ED A0
// 80 would be the first surrogate. The length limit counts bytes, not characters. "Nul" gives its
// length explicitly, as the text would otherwise end at the zero.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    TextRuleTest,
    testing::Values(
        TextCase{"Empty", "", true},
        TextCase{"Exactly8192", std::string(8192, 'a'), true},
        TextCase{"Bytes8193", std::string(8193, 'a'), false},
        // 2730 three-byte characters and two ASCII bytes: 8192 bytes.
        TextCase{"MultiByte8192", repeated("\xE4\xB8\xAD", 2730) + "ab", true},
        TextCase{"TabLineFeedReturn", "a\tb\nc\rd", true},
        TextCase{"FormFeed", "a\fb", false},
        TextCase{"Backspace", "a\bb", false},
        TextCase{"Delete", "a\x7F", false},
        TextCase{"Nul", std::string("a\0b", 3), false},
        TextCase{"Escape", "\x1B[31m", false},
        TextCase{"TwoByte", "\xC2\x80\xDF\xBF", true},
        TextCase{"OverlongTwoByte", "\xC1\xBF", false},
        TextCase{"LoneContinuation", "\x80", false},
        TextCase{"ThreeByteLowest", "\xE0\xA0\x80", true},
        TextCase{"OverlongThreeByte", "\xE0\x9F\xBF", false},
        TextCase{"Surrogate", "\xED\xA0\x80", false},
        TextCase{"BelowSurrogates", "\xED\x9F\xBF", true},
        TextCase{"TruncatedThreeByte", "\xE4\xB8", false},
        TextCase{"FourByteLowest", "\xF0\x90\x80\x80", true},
        TextCase{"OverlongFourByte", "\xF0\x8F\xBF\xBF", false},
        TextCase{"HighestCodePoint", "\xF4\x8F\xBF\xBF", true},
        TextCase{"AboveU10FFFF", "\xF4\x90\x80\x80", false},
        TextCase{"LeadF5", "\xF5\x80\x80\x80", false},
        TextCase{"Latin1", "caf\xE9", false}),
    [](const testing::TestParamInfo<TextCase>& info) {
      return info.param.name;
    });

TEST(JsonObjectTest, WritesMembersInByteOrderWithoutWhitespace) {
  JsonObject object;
  object.setText("zeta", "last");
  object.setInteger("Zeta", -42);
  object.setFlag("_under", true);
  // This is 2^53 + 1, which a double cannot hold; passing through one would change the last digit.
  object.setInteger("#hash", 9007199254740993LL);
  // The first byte, 0xC3, has to compare as unsigned to come last; as a signed char it would be
  // negative and sort before '#'.
  object.setText("\xC3\xA9t\xC3\xA9", "non-ASCII key sorts after ASCII");
  object.setFlag("alpha", false);
  EXPECT_EQ(object.toJson(),
            "{\"#hash\":9007199254740993,\"Zeta\":-42,\"_under\":true,"
            "\"alpha\":false,\"zeta\":\"last\","
            "\"\xC3\xA9t\xC3\xA9\":\"non-ASCII key sorts after ASCII\"}");
}

TEST(JsonObjectTest, EscapesOnlyTheSevenCharactersAndCopiesOtherBytes) {
  JsonObject object;
  // The slash is copied as it is, though JSON allows escaping it. Backspace and form feed do not
  // appear, since the text rule refuses them.
  object.setText("t", "q\"b\\s/t\tn\nr\r\xE4\xB8\xAD");
  EXPECT_EQ(object.toJson(),
            "{\"t\":\"q\\\"b\\\\s/t\\tn\\nr\\r\xE4\xB8\xAD\"}");
}

TEST(JsonObjectTest, SettingAKeyAgainReplacesItsValueAndKind) {
  JsonObject object;
  object.setText("k", "text");
  // The earlier kind has to go too, or the key would be written twice or as a quoted text.
  object.setInteger("k", 7);
  EXPECT_EQ(object.toJson(), "{\"k\":7}");
}

TEST(JsonObjectTest, RejectedTextKeepsTheEarlierValueAndNamesKeyAndValue) {
  JsonObject object;
  object.setText("name", "before");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(object.setText("name", "bad\x7F\x1B"));
  EXPECT_FALSE(object.setText("other", std::string(8193, 'x')));
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  EXPECT_EQ(object.toJson(), "{\"name\":\"before\"}");
  // One line per rejected value; control bytes are shown, not written.
  EXPECT_NE(diagnostics.find("name"), std::string::npos) << diagnostics;
  // Each control byte appears as four printable characters, a backslash, an x and two hex digits.
  EXPECT_NE(diagnostics.find("bad\\x7F\\x1B"), std::string::npos)
      << diagnostics;
  EXPECT_NE(diagnostics.find("other"), std::string::npos) << diagnostics;
  // A raw escape byte could start a control sequence in the terminal that shows the log.
  EXPECT_EQ(diagnostics.find('\x1B'), std::string::npos);
  size_t lines = 0;
  for (char c : diagnostics)
    lines += c == '\n';
  EXPECT_EQ(lines, 2u);
}

TEST(JsonObjectTest, WritesNestedObjectsAndArrays) {
  JsonObject inner;
  inner.setInteger("n", 1);
  JsonObject object;
  object.setObject("o", inner);
  // Set after "o" but written before it, as nested members follow the same key order. An empty
  // object in the array still prints as {}.
  object.setObjectArray("a", {inner, JsonObject()});
  EXPECT_EQ(object.toJson(), "{\"a\":[{\"n\":1},{}],\"o\":{\"n\":1}}");
}

TEST(PropertiesNodeTest, IgnoresNestedObjects) {
  JsonObject inner;
  inner.setInteger("n", 1);
  PropertiesNode properties;
  properties.setInteger("kept", 1);
  properties.setObject("nested", inner);
  // Also through the base class.
  static_cast<JsonObject&>(properties).setObject("nested2", inner);
  EXPECT_EQ(properties.toJson(), "{\"kept\":1}");
}

TEST(DateTimeTest, PrintsLocalCalendarTimeWithMilliseconds) {
  std::tm local = {};
  // tm counts years from 1900 and months from 0, so this is 29 February of a leap year. With
  // tm_isdst at -1, mktime works out daylight saving itself. Local time is turned into seconds and
  // back, so the expected text is the same in different time zones.
  local.tm_year = 2024 - 1900;
  local.tm_mon = 1;
  local.tm_mday = 29;
  local.tm_hour = 23;
  local.tm_min = 5;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  DateTime dateTime;
  dateTime.seconds = static_cast<int64_t>(std::mktime(&local));
  // A single digit shows that milliseconds are padded to three places: 7 prints as .007, not .7.
  dateTime.milliseconds = 7;
  std::string text;
  appendDateTimeJson(dateTime, &text);
  EXPECT_EQ(text, "\"2024-02-29 23:05:09.007\"");
}

}  // namespace
}  // namespace analytics
}  // namespace korvel
