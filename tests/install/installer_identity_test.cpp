/*
 * Checks how the installer derives its product id and four further tags from its own file name. A
 * table pairs file names with the expected identity, including names with missing or unfinished
 * markers, and one parameterized test compares the result field by field. A last test runs the
 * same reading on the test program itself and looks at the line it logs.
 */
#include "install/installer_identity.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

struct NameCase {
  const char* name;
  std::string fileName;
  InstallerIdentity expected;
};

// GoogleTest finds this overload by argument lookup and prints the case name on a failure instead
// of the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

// idDefaulted tells a fallback from a value that was read: an empty id between its markers stays
// "" with the flag false, while a name without a finished id gives "korvel" with the flag true.
// With both ~PTN and ~OFC present the result is "official", although ~PTN stands first in the
// name.
const NameCase kNameCases[] = {
    {"all parameters",
     "KorvelSetup_KVID_vega~Cstore42~E~S_web~E~R_ref7~E~PTN.exe",
     {"vega", "store42", "web", "partner", "ref7", false}},
    {"no markers",
     "KorvelSetup.exe",
     {"korvel", "default", "official", "official", "none", true}},
    {"id ended by the end marker",
     "KorvelSetup_KVID_vega~E.exe",
     {"vega", "default", "official", "official", "none", false}},
    // Neither the tag-2 nor the end marker follows the id marker.
    {"id marker without an end",
     "KorvelSetup_KVID_vega.exe",
     {"korvel", "default", "official", "official", "none", true}},
    // Without an end marker the value runs to the end, extension included.
    {"tag 2 to the end of the name",
     "KorvelSetup_KVID_vega~Cstore42.exe",
     {"vega", "store42.exe", "official", "official", "none", false}},
    {"first presence marker wins",
     "KorvelSetup~PTN~OFC.exe",
     {"korvel", "default", "official", "official", "none", true}},
    {"tag 2 before the id marker still ends the id search",
     "Setup~Cchan~E_KVID_vega~E.exe",
     {"vega", "chan", "official", "official", "none", false}},
    {"markers are case-sensitive",
     "KorvelSetup_kvid_vega~E.exe",
     {"korvel", "default", "official", "official", "none", true}},
    {"empty id",
     "KorvelSetup_KVID_~Cx~E.exe",
     {"", "x", "official", "official", "none", false}},
};

class InstallerIdentityTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(InstallerIdentityTest, ParsesTheFileName) {
  const InstallerIdentity got = parseInstallerFileName(GetParam().fileName);
  const InstallerIdentity& want = GetParam().expected;
  // Compared one by one, so that a failure names the field that differs.
  EXPECT_EQ(got.productId, want.productId);
  EXPECT_EQ(got.nameTag2, want.nameTag2);
  EXPECT_EQ(got.nameTag3, want.nameTag3);
  EXPECT_EQ(got.nameTag4, want.nameTag4);
  EXPECT_EQ(got.nameTag5, want.nameTag5);
  EXPECT_EQ(got.idDefaulted, want.idDefaulted);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         InstallerIdentityTest,
                         ::testing::ValuesIn(kNameCases));

TEST(InstallerIdentityTest, ReadsTheRunningExecutableAndLogsTheVersion) {
  // The test program's name carries no markers, which is why the defaults are expected below.
  EXPECT_NE(installerFileName().find("install_tests"), std::string::npos);
  // Capturing has to start before the call, since the version and the id are checked in what it
  // prints.
  testing::internal::CaptureStdout();
  const InstallerIdentity identity = readInstallerIdentity();
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_EQ(identity.productId, "korvel");
  EXPECT_TRUE(identity.idDefaulted);
  EXPECT_NE(line.find("25.09.23.1"), std::string::npos) << line;
  EXPECT_NE(line.find("korvel"), std::string::npos) << line;
}

}  // namespace
}  // namespace korvel
