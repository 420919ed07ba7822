#include "platform/private_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/module.h"
#include "platform_test_support.h"

namespace korvel {
namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr char kPrefix[] = "korvel_private_";

TEST(PrivateFolderTest, EachCallMakesANewEmptyFolderNamedWithThePrefix) {
  test::TempDir parent("private_folder");
  const std::string base = parent.path() + kPathSeparator;
  const std::string first = createPrivateFolder(base, kPrefix);
  const std::string second = createPrivateFolder(base, kPrefix);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  for (const std::string& folder : {first, second}) {
    EXPECT_EQ(folder.rfind(base + kPrefix, 0), 0u) << folder;
    EXPECT_GT(folder.size(), base.size() + sizeof(kPrefix)) << folder;
    EXPECT_EQ(folder.back(), kPathSeparator) << folder;
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_TRUE(fs::is_empty(folder)) << folder;
  }
}

TEST(PrivateFolderTest, AMissingParentGivesNoFolder) {
  test::TempDir parent("private_folder");
  EXPECT_EQ(
      createPrivateFolder(parent.file("missing") + kPathSeparator, kPrefix),
      "");
}

}  // namespace
}  // namespace platform
}  // namespace korvel
