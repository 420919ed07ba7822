#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/private_folder.h"
#include "platform_test_support.h"

namespace korvel {
namespace platform {
namespace {

// Only the owner may enter, list or write the folder, whatever the umask.
TEST(PrivateFolderPosixTest, OnlyTheOwnerMayUseTheFolder) {
  test::TempDir parent("private_folder");
  const mode_t previous = umask(0);
  const std::string folder =
      createPrivateFolder(parent.path() + "/", "korvel_private_");
  umask(previous);
  ASSERT_FALSE(folder.empty());
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace platform
}  // namespace korvel
