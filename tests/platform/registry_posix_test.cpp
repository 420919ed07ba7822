// The file-backed registry of the POSIX build: where it keeps keys, and
// what it does with names that are not plain file names.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform_test_support.h"

namespace korvel {
namespace platform {
namespace {

namespace fs = std::filesystem;

size_t countEntries(const fs::path& dir) {
  size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(dir);
       it != fs::recursive_directory_iterator(); ++it) {
    ++n;
  }
  return n;
}

TEST(RegistryPosixTest, KeyNamesNeverLeaveTheRoot) {
  test::TempDir outside("korvel-outside");
  const fs::path root = fs::path(outside.path()) / "root";
  test::ScopedEnvironment env("KORVEL_REGISTRY_ROOT", root.string());
  const size_t before = countEntries(outside.path());

  for (const char* path :
       {"..\\..\\escape", "a/../../b", ".\\.hidden", "/absolute", "%2e%2e"}) {
    RegistryKey key;
    ASSERT_EQ(key.create(RegistryHive::kCurrentUser, path, kRegistryWrite,
                         RegistryView::k32Bit),
              RegistryStatus::kOk)
        << path;
    EXPECT_EQ(key.setValue(nullptr, kRegSz, "x", 2), RegistryStatus::kOk);
    RegistryKey again;
    EXPECT_EQ(again.open(RegistryHive::kCurrentUser, path, kRegistryRead,
                         RegistryView::k32Bit),
              RegistryStatus::kOk)
        << path;
  }
  // Everything new lies below the root.
  for (auto it = fs::recursive_directory_iterator(outside.path());
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string p = it->path().string();
    EXPECT_EQ(p.compare(0, root.string().size(), root.string()), 0) << p;
  }
  EXPECT_GT(countEntries(outside.path()), before);
}

TEST(RegistryPosixTest, MalformedPathsAreRefused) {
  test::PlatformSandbox sandbox;
  const std::vector<std::string> paths = {"a\\\\b", "\\a", "a\\",
                                          std::string(256, 'k')};
  for (const std::string& path : paths) {
    RegistryKey key;
    EXPECT_EQ(key.create(RegistryHive::kCurrentUser, path, kRegistryWrite,
                         RegistryView::k32Bit),
              RegistryStatus::kInvalid)
        << path;
  }
}

TEST(RegistryPosixTest, ADamagedValueFileFailsAndIsNotOverwritten) {
  test::PlatformSandbox sandbox;
  RegistryKey key;
  ASSERT_EQ(key.create(RegistryHive::kCurrentUser, "Damaged",
                       kRegistryRead | kRegistryWrite, RegistryView::k64Bit),
            RegistryStatus::kOk);
  ASSERT_EQ(key.setValue("v", kRegSz, "x", 2), RegistryStatus::kOk);
  const fs::path file = fs::path(sandbox.dir().file("registry")) /
                        "hkey_current_user" / "damaged" / ".values";
  ASSERT_TRUE(fs::exists(file));
  std::ofstream(file, std::ios::binary | std::ios::app)
      << "\x05";  // torn record
  const std::string damaged = test::readFileBytes(file.string());

  char buffer[8];
  uint32_t size = sizeof(buffer);
  EXPECT_EQ(key.queryValue("v", nullptr, buffer, &size),
            RegistryStatus::kFailed);
  EXPECT_EQ(key.setValue("w", kRegSz, "y", 2), RegistryStatus::kFailed);
  EXPECT_EQ(test::readFileBytes(file.string()), damaged);
}

TEST(RegistryPosixTest, AKeyDeletedWhileOpenFailsItsWrites) {
  test::PlatformSandbox sandbox;
  RegistryKey key;
  ASSERT_EQ(key.create(RegistryHive::kCurrentUser, "Gone", kRegistryWrite,
                       RegistryView::k64Bit),
            RegistryStatus::kOk);
  ASSERT_EQ(deleteRegistryTree(RegistryHive::kCurrentUser, "Gone",
                               RegistryView::k64Bit),
            RegistryStatus::kOk);
  EXPECT_EQ(key.setValue("v", kRegSz, "x", 2), RegistryStatus::kFailed);
  RegistryKey check;
  EXPECT_EQ(check.open(RegistryHive::kCurrentUser, "Gone", kRegistryRead,
                       RegistryView::k64Bit),
            RegistryStatus::kNotFound);
}

}  // namespace
}  // namespace platform
}  // namespace korvel
