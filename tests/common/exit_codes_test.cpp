/*
 * Checks the exit code table row by row for order, unique names and agreement with the lookup by
 * code, then pins some names as literals.
 */
#include "common/exit_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace korvel {
namespace {

TEST(ExitCodesTest, EveryCodeHasOneNameOfItsOwn) {
  const std::vector<ExitCodeRow> rows = exitCodeRows();
  // An empty table would skip the loop and pass unchecked.
  ASSERT_FALSE(rows.empty());
  std::set<std::string> names;
  // Starting at -1 admits a first code of 0; the strict comparison below also refuses a repeated
  // code, such as 3 after 3.
  int previous = -1;
  for (const ExitCodeRow& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_GT(row.code, previous) << "the table is in the codes' order";
    previous = row.code;
    // A name goes into JSON unescaped: lower-case letters and '_'.
    EXPECT_EQ(row.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"),
              std::string::npos)
        << row.name;
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_FALSE(row.meaning.empty());
    EXPECT_EQ(exitCodeName(row.code), row.name);
  }
}

TEST(ExitCodesTest, NamesFollowTheEnumeration) {
  EXPECT_EQ(exitCodeName(kExitOk), "ok");
  EXPECT_EQ(exitCodeName(kExitIncompleteInstall), "incomplete_install");
  EXPECT_EQ(exitCodeName(kExitManifestUnreachable), "manifest_unreachable");
  EXPECT_EQ(exitCodeName(kExitManifestUntrusted), "manifest_untrusted");
  // A number that is no exit code still yields a name.
  EXPECT_EQ(exitCodeName(-1), "unknown");
  EXPECT_EQ(exitCodeName(137), "unknown");
}

}  // namespace
}  // namespace korvel
