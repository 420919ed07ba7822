#include "common/text.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

struct Utf8ToAnsiCase {
  const char* name;
  std::string utf8;
  std::string ansi;
};

// Code page 936: Chinese text takes two bytes a character, and a character
// outside it becomes '?', never a best-fit look-alike.
const Utf8ToAnsiCase kUtf8ToAnsiCases[] = {
    {"empty", "", ""},
    {"ascii", "Korvel 25.09", "Korvel 25.09"},
    {"chinese", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},    // 中文
    {"mixed", "a\xE5\xAE\x89\xE8\xA3\x85z", "a\xB0\xB2\xD7\xB0z"},  // a安装z
    {"latin in gbk", "\xC3\xA9", "\xA8\xA6"},                       // é
    {"hangul not in 936", "\xED\x95\x9C", "?"},                     // 한
    {"arabic not in 936", "x\xD8\xB9y", "x?y"},                     // ع
    {"latin needing best fit", "\xC4\x80", "?"},                    // Ā
    {"stray continuation byte", "a\x80z", "a?z"},
    {"byte 0xFF", "a\xFFz", "a?z"},
    {"truncated sequence at end", "a\xE4\xB8", "a?"},
    {"truncated sequence before ascii", "\xE4\xB8z", "?z"},
    {"overlong slash", "\xC0\xAF", "??"},
    {"encoded surrogate", "\xED\xA0\x80", "??"},
    {"overlong three bytes", "\xE0\x80\x80", "??"},
    {"past U+10FFFF", "\xF4\x90\x80\x80z", "???z"},
    {"emoji is two UTF-16 units", "\xF0\x9F\x98\x80", "??"},
    {"euro sign", "\xE2\x82\xAC", "\x80"},
};

void PrintTo(const Utf8ToAnsiCase& c, std::ostream* os) {
  *os << c.name;
}

class Utf8ToAnsiTest : public ::testing::TestWithParam<Utf8ToAnsiCase> {};

TEST_P(Utf8ToAnsiTest, ConvertsToCodePage936) {
  EXPECT_EQ(utf8ToAnsi(GetParam().utf8), GetParam().ansi);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         Utf8ToAnsiTest,
                         ::testing::ValuesIn(kUtf8ToAnsiCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

TEST(AnsiToWideTest, ConvertsTheGivenLength) {
  const char kChinese[] = "\xD6\xD0\xCE\xC4";
  EXPECT_EQ(ansiToWide(kChinese, 4), L"\u4E2D\u6587");
  EXPECT_EQ(ansiToWide(kChinese, 2), L"\u4E2D");
  EXPECT_EQ(ansiToWide("abc", 2), L"ab");
  EXPECT_EQ(ansiToWide("abc", 0), L"");
  EXPECT_EQ(ansiToWide(nullptr, 3), L"");
  // The length rules, not a NUL.
  EXPECT_EQ(ansiToWide("a\0b", 3), std::wstring(L"a\0b", 3));
}

TEST(AnsiToUtf8Test, RoundTripsChineseText) {
  const std::string utf8 = "\xE5\xAE\x89\xE8\xA3\x85 Korvel";  // 安装 Korvel
  EXPECT_EQ(ansiToUtf8(utf8ToAnsi(utf8)), utf8);
}

struct ReplaceAllCase {
  const char* name;
  std::string text, from, to, expected;
};

const ReplaceAllCase kReplaceAllCases[] = {
    {"backslashes", "a\\b\\\\c", "\\", "/", "a/b//c"},
    {"no occurrence", "abc", "x", "y", "abc"},
    {"empty text", "", "a", "b", ""},
    {"empty from", "abc", "", "x", "abc"},
    {"longer to", "a.b.c", ".", "::", "a::b::c"},
    // The search resumes one character after the start of the replaced
    // occurrence: "ab" -> "xa" turns "abb" into "xab", whose "ab" at index 1
    // is replaced too. Resuming after the inserted text would give "xab".
    {"resumes inside replacement", "abb", "ab", "xa", "xxa"},
    {"resume chain", "abbb", "ab", "xa", "xxxa"},
    // Occurrences that overlap in the original are found from one character
    // on: "aaaa" -> "aaa" -> "aa".
    {"overlapping", "aaaa", "aa", "a", "aa"},
    // A replacement holding the searched text would be found for ever; the
    // search then resumes after each inserted copy.
    {"to holds from", "a-a", "a", "aa", "aa-aa"},
    {"to holds from at end", "ab", "b", "bb", "abb"},
    // An empty replacement deletes; the next occurrence right behind it is
    // still found.
    {"delete adjacent", "abab", "ab", "", ""},
};

void PrintTo(const ReplaceAllCase& c, std::ostream* os) {
  *os << c.name;
}

class ReplaceAllTest : public ::testing::TestWithParam<ReplaceAllCase> {};

TEST_P(ReplaceAllTest, Replaces) {
  const ReplaceAllCase& c = GetParam();
  EXPECT_EQ(replaceAll(c.text, c.from, c.to), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         ReplaceAllTest,
                         ::testing::ValuesIn(kReplaceAllCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

TEST(PercentEncodedTest, KeepsOnlyUnreservedBytes) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"Korvel-1.2_x~", "Korvel-1.2_x~"},
      {"../a/b", "..%2Fa%2Fb"},
      {"a b?c#d&e=f:g,h%", "a%20b%3Fc%23d%26e%3Df%3Ag%2Ch%25"},
      {"C:\\x", "C%3A%5Cx"},
      {"\xE5\xAE\x89", "%E5%AE%89"},  // UTF-8 bytes, upper-case hex
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(percentEncoded(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace korvel
