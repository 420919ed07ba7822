#include "platform/folder_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform_test_support.h"

namespace korvel {
namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr char kPrefix[] = "korvel_probe_test_";

// The names in `folder` and in its sub-folders, sorted.
std::vector<std::string> namesBelow(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.push_back(entry.path().lexically_relative(folder).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

// A folder of the host's root, as this program names it (under Wine
// through drive Z:).
std::string hostFolder(const std::string& name) {
  return kPathSeparator == '\\' ? "Z:\\" + name : "/" + name;
}

// A folder that can be made and written in is found so, and the probe
// leaves the path as it found it: the levels it had to make are gone
// again, and a folder that was there holds what it held.
TEST(FolderProbeTest, AWritableFolderIsLeftAsItWas) {
  test::TempDir parent("folder_probe");
  ASSERT_TRUE(test::writeFileBytes(parent.file("kept.txt"), "kept"));
  const std::vector<std::string> before = namesBelow(parent.path());
  const std::string sep(1, kPathSeparator);
  for (const std::string& folder :
       {parent.path(), parent.path() + sep,
        parent.file("new") + sep + "Apps" + sep + "korvel" + sep}) {
    SCOPED_TRACE(folder);
    const FolderProbe probe = probeFolder(folder, kPrefix);
    EXPECT_EQ(probe.outcome, FolderProbe::kWritable) << probe.reason;
    EXPECT_EQ(probe.path, "");
    EXPECT_EQ(namesBelow(parent.path()), before);
  }
}

// A folder that cannot be: a file where it or a level above it would be
// (the file is named, and stays), a level that cannot be made, and a
// folder that takes no file. Root writes where permissions say no, so the
// last two are in sysfs, which refuses root too: /sys takes no new folder,
// /sys/kernel no new file. The system's reason comes with both.
TEST(FolderProbeTest, AFolderThatCannotBeSaysWhereAndWhy) {
  test::TempDir parent("folder_probe");
  const std::string file = parent.file("a file");
  ASSERT_TRUE(test::writeFileBytes(file, "not a folder"));
  const std::string sep(1, kPathSeparator);
  const std::string sys = hostFolder("sys");
  const struct {
    std::string folder;
    FolderProbe::Outcome outcome;
    std::string path;
  } cases[] = {
      {file, FolderProbe::kNotAFolder, file},
      {file + sep + "Apps" + sep + "korvel" + sep, FolderProbe::kNotAFolder,
       file},
      {sys + sep + "korvel" + sep + "more", FolderProbe::kCannotMake,
       sys + sep + "korvel"},
      {sys + sep + "kernel" + sep, FolderProbe::kCannotWrite,
       sys + sep + "kernel" + sep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const FolderProbe probe = probeFolder(c.folder, kPrefix);
    EXPECT_EQ(probe.outcome, c.outcome) << probe.reason;
    EXPECT_EQ(probe.path, c.path);
    EXPECT_EQ(probe.reason.empty(), c.outcome == FolderProbe::kNotAFolder)
        << probe.reason;
  }
  EXPECT_EQ(test::readFileBytes(file), "not a folder");
  EXPECT_EQ(namesBelow(parent.path()), std::vector<std::string>{"a file"});
}

}  // namespace
}  // namespace platform
}  // namespace korvel
