#include "common/safe_file_name.h"

#include <gtest/gtest.h>

#include <cctype>

namespace korvel {
namespace {

struct SafeNameCase {
  const char* name;
  std::string input;
  std::string safe;  // the safe form; equal to input when it is safe
};

const SafeNameCase kCases[] = {
    // Ordinary names pass through byte for byte.
    {"plain id", "korvel", "korvel"},
    {"with blanks and dots", "Korvel Studio 2.1", "Korvel Studio 2.1"},
    {"link file name", "Korvel.lnk", "Korvel.lnk"},
    {"leading dot", ".lnk", ".lnk"},
    {"dots inside", "a..b", "a..b"},
    {"device word inside", "CONSOLE", "CONSOLE"},
    {"COM without digit", "COM", "COM"},
    {"COM with two digits", "COM10", "COM10"},
    {"chinese", "\xBF\xC6\xB6\xFB", "\xBF\xC6\xB6\xFB"},  // 科尔 in 936
    // Trail bytes 0x5C and 0x7C are '\\' and '|' as single bytes, but
    // here they belong to one character each (乗 and 亅).
    {"double-byte with backslash trail", "a\x81\x5C", "a\x81\x5C"},
    {"double-byte with bar trail", "\x81\x7C.ico", "\x81\x7C.ico"},
    // Names that would leave their folder.
    {"empty", "", "_"},
    {"dot", ".", "_"},
    {"dot dot", "..", "__"},
    {"dots and blank", ".. ", "___"},
    {"climbing path", "..\\..\\Windows", ".._.._Windows"},
    {"posix climbing path", "../etc", ".._etc"},
    {"absolute", "/etc/passwd", "_etc_passwd"},
    {"drive", "C:", "C_"},
    {"drive path", "C:\\x", "C__x"},
    {"stream", "a:b", "a_b"},
    {"unc", "\\\\server\\share", "__server_share"},
    // Names that are not valid file names.
    {"wildcards and quotes", "a*b?c\"d<e>f|g", "a_b_c_d_e_f_g"},
    {"control characters", "a\tb\nc\x7F", "a_b_c_"},
    {"trailing dot", "korvel.", "korvel_"},
    {"trailing blanks", "korvel  ", "korvel__"},
    {"device", "CON", "_CON"},
    {"device lower case", "nul", "_nul"},
    {"device with extension", "aux.lnk", "_aux.lnk"},
    {"device with blank before extension", "PRN .ico", "_PRN .ico"},
    {"numbered device", "COM1", "_COM1"},
    {"numbered printer", "lpt9.ico", "_lpt9.ico"},
    {"device with trailing dot", "CON.", "CON_"},
};

class SafeFileNameTest : public ::testing::TestWithParam<SafeNameCase> {};

TEST_P(SafeFileNameTest, GivesTheSafeFormAndLeavesSafeNamesAlone) {
  const SafeNameCase& c = GetParam();
  const std::string safe = safeFileName(c.input);
  EXPECT_EQ(safe, c.safe);
  EXPECT_EQ(isSafeFileName(c.input), c.input == c.safe);
  // The safe form is itself safe, and a second pass changes nothing.
  EXPECT_TRUE(isSafeFileName(safe)) << safe;
  EXPECT_EQ(safeFileName(safe), safe);
}

INSTANTIATE_TEST_SUITE_P(
    Names,
    SafeFileNameTest,
    ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<SafeNameCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
}  // namespace korvel
