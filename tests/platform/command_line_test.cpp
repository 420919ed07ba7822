#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel {
namespace platform {
namespace {

struct SplitCase {
  const char* line;
  bool startsWithProgram;
  std::vector<std::string> args;
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, FollowsTheWindowsRules) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(splitCommandLine(c.line, c.startsWithProgram), c.args) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    SplitCommandLineTest,
    ::testing::Values(
        // The quoted program path with blanks is one item, quotes removed.
        SplitCase{"\"C:\\Program Files\\Korvel\\Korvel.exe\"",
                  true,
                  {"C:\\Program Files\\Korvel\\Korvel.exe"}},
        // The program name knows no backslash rules.
        SplitCase{"C:\\dir\\\"x a", true, {"C:\\dir\\\"x", "a"}},
        SplitCase{"prog  -slient\t-noshortcut ",
                  true,
                  {"prog", "-slient", "-noshortcut"}},
        SplitCase{"", true, {}},
        SplitCase{"", false, {}},
        // 2n backslashes + quote: n backslashes, the quote delimits.
        SplitCase{"a\\\\\"b c\"", false, {"a\\b c"}},
        // 2n+1 backslashes + quote: n backslashes and a literal quote.
        SplitCase{"a\\\\\\\"b", false, {"a\\\"b"}},
        // Backslashes elsewhere are literal.
        SplitCase{"C:\\a\\b\\ x", false, {"C:\\a\\b\\", "x"}},
        // "" inside quotes is a literal quote; a quoted empty argument.
        SplitCase{"\"a\"\"b\" \"\"", false, {"a\"b", ""}},
        // Quoted parts join with what is around them.
        SplitCase{"ab\"c d\"ef", false, {"abc def"}},
        SplitCase{"\"%1\"", false, {"%1"}}));

}  // namespace
}  // namespace platform
}  // namespace korvel
