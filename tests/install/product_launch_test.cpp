#include "install/product_launch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/module.h"
#include "platform_test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

TEST(ProductLaunchTest, APathWithBlanksStartsInTheInstallFolder) {
  test::TempDir dir("korvel launch");
  const std::string installDir = dir.file("Program Files") +
                                 platform::kPathSeparator + "Korvel App" +
                                 platform::kPathSeparator;
  fs::create_directories(installDir);
  const std::string exe = installDir + "Korvel.exe";
  ASSERT_TRUE(test::copyHelper(exe));
  const std::string report = dir.file("launched.txt");
  // The product gets the installer's environment.
  test::ScopedEnvironment env("KORVEL_HELPER_ARGS", report);

  ASSERT_TRUE(startProduct(exe, installDir));
  ASSERT_TRUE(test::waitForFile(report, 10000));
  // One argument, the whole path, and the install folder as working folder.
  const std::string expected = "1\n" + exe + "\ncwd=";
  const std::string text = test::readFileBytes(report);
  ASSERT_EQ(text.compare(0, expected.size(), expected), 0) << text;
  std::string cwd = text.substr(expected.size());
  cwd.pop_back();
  // (Compared without the trailing separator, which MinGW's equivalent()
  // does not take.)
  EXPECT_TRUE(fs::equivalent(cwd, installDir.substr(0, installDir.size() - 1)))
      << cwd;
}

TEST(ProductLaunchTest, AMissingProductIsNotStarted) {
  test::TempDir dir("korvel launch");
  EXPECT_FALSE(startProduct(dir.file("Korvel.exe"), dir.path()));
}

}  // namespace
}  // namespace korvel
