#include "common/file_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvel {
namespace {

TEST(OwnModuleTest, IsFoundAndKept) {
  platform::ModuleHandle module = ownModule();
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(ownModule(), module);
}

TEST(ModuleDirTest, IsTheTestExecutablesFolderWithSeparator) {
  const std::string dir = moduleDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), platform::kPathSeparator);
  const std::string path = platform::modulePath(ownModule());
  EXPECT_EQ(path.substr(0, dir.size()), dir);
  EXPECT_NE(path.find("common_tests"), std::string::npos) << path;
  EXPECT_TRUE(fileExists(path));
}

TEST(FileExistsTest, SeesFilesAndFoldersOnly) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "korvel_file_util_test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "present.txt";
  std::ofstream(file) << "x";

  EXPECT_TRUE(fileExists(dir.string()));
  EXPECT_TRUE(fileExists(file.string()));
  EXPECT_FALSE(fileExists((dir / "missing.txt").string()));
  EXPECT_FALSE(fileExists((dir / "missing" / "deeper").string()));
  EXPECT_FALSE(fileExists(""));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvel
