// The file system services that several modules share: a file made anew in
// one step, folders left empty removed deepest first, and folder listings.

#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/module.h"
#include "platform_test_support.h"

namespace korvel {
namespace platform {
namespace {

// A relative path written with '/' in the system's form.
std::string native(std::string path) {
  std::replace(path.begin(), path.end(), '/', kPathSeparator);
  return path;
}

bool isFolder(const std::string& path) {
  return pathExists(path) && fileSize(path) < 0;
}

bool writeText(const std::string& path, const std::string& text) {
  File file = openFile(path, "wb");
  const bool written = file && std::fwrite(text.data(), 1, text.size(),
                                           file.get()) == text.size();
  return file.close() && written;
}

TEST(FileSystemTest, AFileMadeThroughATemporaryIsWholeOrAsItWas) {
  // What is at the target: a file's bytes, kNothing or kFolder (a folder
  // with a file in it, which no file may replace).
  const std::string kNothing = "<nothing>";
  const std::string kFolder = "<folder>";
  const struct {
    const char* name;
    std::string before;
    bool writeSucceeds;  // else `write` stops after a part of the file
    bool asBytes;        // through writeFileAtomically
    std::string written;
    bool replaced;
    std::string after;
  } cases[] = {
      {"a new file", kNothing, true, false, "new", true, "new"},
      {"an old file replaced", "old", true, false, "new", true, "new"},
      {"a failed write keeps the old file", "old", false, false, "new", false,
       "old"},
      {"a failed write leaves no file", kNothing, false, false, "new", false,
       kNothing},
      {"a folder in the way stays", kFolder, true, false, "new", false,
       kFolder},
      {"bytes, NULs and line ends exactly", "old", true, true,
       std::string("a\0b\r\n\0", 6), true, std::string("a\0b\r\n\0", 6)},
      {"bytes where a folder stands", kFolder, true, true, "new", false,
       kFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir("korvel-atomic");
    const std::string target = dir.file("target.dat");
    const std::string temporary = target + ".tmp";
    if (c.before == kFolder) {
      ASSERT_TRUE(createFolders(target));
      ASSERT_TRUE(writeText(target + kPathSeparator + "inside", "x"));
    } else if (c.before != kNothing) {
      ASSERT_TRUE(writeText(target, c.before));
    }

    bool replaced = false;
    if (c.asBytes) {
      replaced = writeFileAtomically(target, temporary, c.written.data(),
                                     c.written.size());
    } else {
      std::string named;
      replaced =
          replaceFileThrough(target, temporary, [&](const std::string& name) {
            named = name;
            if (c.writeSucceeds)
              return writeText(name, c.written);
            (void)writeText(name, c.written.substr(0, 1));
            return false;
          });
      EXPECT_EQ(named, temporary);
    }
    EXPECT_EQ(replaced, c.replaced);
    EXPECT_FALSE(pathExists(temporary));
    if (c.after == kFolder) {
      EXPECT_TRUE(isFolder(target));
    } else if (c.after == kNothing) {
      EXPECT_FALSE(pathExists(target));
    } else {
      std::string contents;
      ASSERT_TRUE(readFile(target, &contents));
      EXPECT_EQ(contents, c.after);
    }
  }
}

TEST(FileSystemTest, EmptyFoldersGoDeepestFirstAndOthersStay) {
  using Heard = std::vector<std::pair<std::string, FolderRemoval>>;
  const struct {
    const char* name;
    std::vector<std::string> folders;  // made first
    std::vector<std::string> files;    // then these files
    std::vector<std::string> listed;   // given to removeEmptyFolders
    Heard heard;
    std::vector<std::string> staying;
  } cases[] = {
      {"nested, listed shallow first",
       {"a/b/c"},
       {},
       {"a", "a/b", "a/b/c"},
       {{"a/b/c", FolderRemoval::kRemoved},
        {"a/b", FolderRemoval::kRemoved},
        {"a", FolderRemoval::kRemoved}},
       {}},
      {"a user's file keeps its folders",
       {"a/b"},
       {"a/b/user.txt"},
       {"a/b", "a"},
       {{"a/b", FolderRemoval::kNotEmpty}, {"a", FolderRemoval::kNotEmpty}},
       {"a", "a/b", "a/b/user.txt"}},
      {"an unlisted sibling keeps the parent",
       {"a/b", "a/c"},
       {"a/c/keep"},
       {"a", "a/b"},
       {{"a/b", FolderRemoval::kRemoved}, {"a", FolderRemoval::kNotEmpty}},
       {"a", "a/c", "a/c/keep"}},
      {"nothing there, or a file",
       {},
       {"x.txt"},
       {"gone", "x.txt"},
       {{"x.txt", FolderRemoval::kNoFolder},
        {"gone", FolderRemoval::kNoFolder}},
       {"x.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir("korvel-empty-folders");
    const std::string base = dir.path() + kPathSeparator;
    for (const std::string& folder : c.folders)
      ASSERT_TRUE(createFolders(base + native(folder)));
    for (const std::string& file : c.files)
      ASSERT_TRUE(writeText(base + native(file), "user"));
    std::vector<std::string> listed;
    for (const std::string& folder : c.listed)
      listed.push_back(base + native(folder));

    Heard heard;
    removeEmptyFolders(
        listed, [&](const std::string& folder, FolderRemoval removal) {
          heard.emplace_back(folder.substr(base.size()), removal);
        });
    Heard expected;
    for (const auto& item : c.heard)
      expected.emplace_back(native(item.first), item.second);
    EXPECT_EQ(heard, expected);
    for (const std::string& path : c.staying)
      EXPECT_TRUE(pathExists(base + native(path))) << path;
    for (const std::string& folder : c.listed) {
      if (std::find(c.staying.begin(), c.staying.end(), folder) ==
          c.staying.end()) {
        EXPECT_FALSE(pathExists(base + native(folder))) << folder;
      }
    }
  }
}

TEST(FileSystemTest, AFolderWalkSeesEachEntryUntilTold) {
  const struct {
    const char* name;
    bool exists;
    std::vector<std::string> entries;  // files, and folders ending in '/'
    size_t stopAfter;                  // 0: never
    size_t visits;
  } cases[] = {
      {"every entry, not those below", true, {"a.pkg", "b.rng", "sub/"}, 0, 3},
      {"stops when the visitor says", true, {"a.pkg", "b.rng", "c.tmp"}, 2, 2},
      {"an empty folder", true, {}, 0, 0},
      {"no folder", false, {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir("korvel-walk");
    const std::string folder = dir.file("walked");
    std::set<std::string> made;
    if (c.exists) {
      ASSERT_TRUE(createFolders(folder));
    }
    for (std::string entry : c.entries) {
      const std::string path = folder + kPathSeparator + entry;
      if (entry.back() == '/') {
        entry.pop_back();
        ASSERT_TRUE(createFolders(path + "deeper"));
      } else {
        ASSERT_TRUE(writeText(path, entry));
      }
      made.insert(entry);
    }

    std::vector<std::string> seen;
    forEachInFolder(folder, [&](const std::filesystem::directory_entry& e) {
      seen.push_back(e.path().filename().u8string());
      return seen.size() != c.stopAfter;
    });
    EXPECT_EQ(seen.size(), c.visits);
    for (const std::string& name : seen)
      EXPECT_EQ(made.count(name), 1u) << name;
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(),
              seen.size());
  }
}

}  // namespace
}  // namespace platform
}  // namespace korvel
