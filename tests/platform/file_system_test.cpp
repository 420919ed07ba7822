// The file system services that several modules share: a file made anew in
// one step, folders left empty removed deepest first, folder listings, and
// the acts below a folder that never pass through a link.

#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_links.h"
#include "platform/module.h"
#include "platform/native_path.h"
#include "platform_test_support.h"

namespace korvel {
namespace platform {
namespace {

// A relative path written with '/' in the system's form.
std::string native(std::string path) {
  // The path comes in by value, so the caller's string stays as it was. Where the separator is a
  // backslash, "a/b/c" becomes "a\b\c"; where it is '/', nothing changes.
  std::replace(path.begin(), path.end(), '/', kPathSeparator);
  return path;
}

// Tells a folder from a file by its negative size. Existence is asked first, so a negative size
// alone does not make a path count as a folder.
bool isFolder(const std::string& path) {
  return pathExists(path) && fileSize(path) < 0;
}

// True only when the whole text was written and the close succeeded too, since buffered bytes may
// fail to reach the disk as late as that. close() stands first in the return so that it also runs
// after a short write. Binary mode keeps line ends as given.
bool writeText(const std::string& path, const std::string& text) {
  File file = openFile(path, "wb");
  const bool written = file && std::fwrite(text.data(), 1, text.size(),
                                           file.get()) == text.size();
  return file.close() && written;
}

// Each case sets up `before` in a fresh folder, replaces the target through one of the two
// functions, then compares the result, the leftover temporary and the target. The two marker
// strings are compared by value with `before` and `after`, so no case can use them as file
// contents.
TEST(FileSystemTest, AFileMadeThroughATemporaryIsWholeOrAsItWas) {
  // What is at the target: a file's bytes, kNothing or kFolder (a folder
  // with a file in it, which no file may replace).
  const std::string kNothing = "<nothing>";
  const std::string kFolder = "<folder>";
  const struct {
    const char* name;
    std::string before;
    // Read only on the replaceFileThrough path; a case with asBytes set has no writer of its own
    // that could fail.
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
      // Keeps the name the callback was given, to show that the writer is sent to the temporary
      // and not to the target itself.
      std::string named;
      replaced =
          replaceFileThrough(target, temporary, [&](const std::string& name) {
            named = name;
            // A failing case leaves one byte, the "n" of "new", at the temporary name before it
            // returns false. The check below that the temporary is gone therefore covers the
            // clean-up of a half-written file as well.
            if (c.writeSucceeds)
              return writeText(name, c.written);
            (void)writeText(name, c.written.substr(0, 1));
            return false;
          });
      EXPECT_EQ(named, temporary);
    }
    EXPECT_EQ(replaced, c.replaced);
    // Holds for each outcome in the table: a replacement made, a writer that returned false, and a
    // folder that blocked the target.
    EXPECT_FALSE(pathExists(temporary));
    if (c.after == kFolder) {
      EXPECT_TRUE(isFolder(target));
    } else if (c.after == kNothing) {
      EXPECT_FALSE(pathExists(target));
    } else {
      std::string contents;
      ASSERT_TRUE(readFile(target, &contents));
      // Compares by length, not up to the first NUL: the bytes case has six of them (a, NUL, b,
      // CR, LF, NUL), and losing the last or changing the line end would fail here.
      EXPECT_EQ(contents, c.after);
    }
  }
}

// The reports are compared in order, so the table fixes the sequence and not just the set: "a",
// "a/b", "a/b/c" must be heard in reverse. This also holds at equal depth, where "gone" is listed
// first but "x.txt" is heard first.
TEST(FileSystemTest, EmptyFoldersGoDeepestFirstAndOthersStay) {
  using Heard = std::vector<std::pair<std::string, FolderRemoval>>;
  const struct {
    const char* name;
    std::vector<std::string> folders;  // made first
    std::vector<std::string> files;    // then these files
    std::vector<std::string> listed;   // given to removeEmptyFolders
    Heard heard;
    // Used twice: these paths must exist afterwards, and a listed path that is not among them must
    // be gone.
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
    // Ends in a separator, so that cutting base.size() characters off a reported path leaves the
    // relative form "a/b" with no separator in front.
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
    // The search compares the table's own '/' forms on both sides; only the path given to
    // pathExists is converted. In the sibling case "a" is found in `staying` and passed over,
    // while "a/b" is not and must be gone.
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
    // The names a walk may report. No order of the listing is assumed, so the case that stops
    // after two accepts any two of its three files.
    std::set<std::string> made;
    if (c.exists) {
      ASSERT_TRUE(createFolders(folder));
    }
    // A copy, because the '/' that marks a folder is stripped from it below. `path` is built
    // before that and keeps the '/'.
    for (std::string entry : c.entries) {
      const std::string path = folder + kPathSeparator + entry;
      if (entry.back() == '/') {
        entry.pop_back();
        // Makes "sub" and "sub/deeper" in one call. The inner folder is there to be missed: a walk
        // that went down into "sub" would make four visits, not three.
        ASSERT_TRUE(createFolders(path + "deeper"));
      } else {
        ASSERT_TRUE(writeText(path, entry));
      }
      made.insert(entry);
    }

    std::vector<std::string> seen;
    forEachInFolder(folder, [&](const FolderEntry& e) {
      seen.push_back(e.name);
      // A file comes with its size (its text is its name), a folder with
      // none.
      const bool isSubFolder = e.name == "sub";
      EXPECT_EQ(e.isFolder, isSubFolder) << e.name;
      EXPECT_EQ(e.size, isSubFolder ? -1 : static_cast<int64_t>(e.name.size()))
          << e.name;
      // The current entry is already in `seen`, so the size is at least 1 here and a stopAfter of
      // 0 never matches. With 2, the second visit returns false and the third file must not be
      // reported.
      return seen.size() != c.stopAfter;
    });
    EXPECT_EQ(seen.size(), c.visits);
    for (const std::string& name : seen)
      EXPECT_EQ(made.count(name), 1u) << name;
    // Rules out duplicates. With the visit count and the name check above, three visits to three
    // known names mean that each was seen once.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(),
              seen.size());
  }
}

// A tree removal takes files (read-only ones too) and folders at any
// depth, and removes a link inside as itself: what it leads to stays.
TEST(FileSystemTest, AFolderTreeGoesWholeButNotThroughALink) {
  test::TempDir dir("korvel-tree");
  const std::string tree = dir.file("tree");
  const std::string outside = dir.file("outside");
  ASSERT_TRUE(createFolders(tree + native("/a/b")));
  ASSERT_TRUE(createFolders(outside));
  ASSERT_TRUE(writeText(tree + native("/top.pkg"), "top"));
  ASSERT_TRUE(writeText(tree + native("/a/b/deep.rng"), "deep"));
  // Set after the text is written, as the file could not be opened for writing afterwards. Windows
  // refuses to delete a read-only file until the attribute is cleared, so the removal has to deal
  // with that itself.
  ASSERT_TRUE(setReadOnly(nativePathFromAnsi(tree + native("/a/b/deep.rng"))));
  const std::string kept = outside + native("/kept.txt");
  ASSERT_TRUE(writeText(kept, "outside"));
  std::string error;
  const std::string link = tree + native("/a/link");
  // Not asserted, since a system may refuse to make links. The removal is still checked then, but
  // the survival of kept.txt says nothing about links.
  const bool linked = makeFolderLink(link, outside, &error);
  if (!linked)
    std::cout << "no folder link here (" << error
              << "): that part is skipped\n";

  // Given with a trailing separator here and without one below, so both spellings are covered.
  EXPECT_TRUE(removeFolderTree(tree + kPathSeparator));
  EXPECT_FALSE(pathExists(tree));
  EXPECT_TRUE(pathExists(kept));
  // Nothing there: nothing to do, and that is no failure.
  EXPECT_TRUE(removeFolderTree(tree));
}

// A product folder and, beside it, a folder that a link may lead to, with
// a file in it that nothing below the product folder may touch.
class HeldFolderTest : public testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the links are gone by the time dir_ is
  // torn down.
  void TearDown() override { cleanUp(); }

  // A fresh product folder and outside folder for each case.
  void prepare() {
    cleanUp();
    ASSERT_TRUE(createFolders(product_));
    ASSERT_TRUE(createFolders(outside_ + kPathSeparator + "b"));
    for (const std::string& file : victims())
      ASSERT_TRUE(writeText(file, "victim"));
  }
  // Links go first, then the trees. links_ may still name a link that the code under test has
  // already removed, so neither that result nor the errors of remove_all are looked at.
  void cleanUp() {
    // No recursive removal may follow a link the test made.
    for (const std::string& link : links_)
      platform::removeLink(link);
    links_.clear();
    std::error_code ignored;
    std::filesystem::remove_all(nativePathFromAnsi(product_), ignored);
    std::filesystem::remove_all(nativePathFromAnsi(outside_), ignored);
  }

  std::string in(const std::string& relative) const {
    return product_ + kPathSeparator + native(relative);
  }
  std::string victim() const { return outside_ + kPathSeparator + "v.txt"; }
  // The second file is the one that "a/b/v.txt" reaches in the walk test, whether "a" leads to the
  // outside folder or "a/b" leads to its "b". The first is the target of the file links.
  std::vector<std::string> victims() const {
    return {victim(), outside_ + native("/b/v.txt")};
  }

  // Makes the link `relative` below the product folder to `target`; false
  // (the case is then skipped) when the system makes none here.
  bool link(const std::string& relative,
            const std::string& target,
            bool toFolder) {
    std::string error;
    const bool made =
        toFolder ? platform::makeFolderLink(in(relative), target, &error)
                 : platform::makeFileLink(in(relative), target, &error);
    // Only links that were made are recorded for cleanUp. skipped_ keeps the latest error alone,
    // which is enough for the note at the end of a test.
    if (made)
      links_.push_back(in(relative));
    else
      skipped_ = error;
    return made;
  }

  // Nothing outside the product folder changed.
  void expectOutsideUntouched() {
    // The contents are read, not just the existence checked: a write that followed a link would
    // leave the file in place but with "new" in it.
    for (const std::string& file : victims()) {
      std::string contents;
      EXPECT_TRUE(readFile(file, &contents)) << file;
      EXPECT_EQ(contents, "victim") << file;
    }
    EXPECT_TRUE(isFolder(outside_ + kPathSeparator + "b"));
    EXPECT_FALSE(pathExists(outside_ + kPathSeparator + "new"));
    EXPECT_FALSE(
        pathExists(outside_ + kPathSeparator + "b" + kPathSeparator + "new"));
    // The target of the dangling link, which creating folders through that link could bring into
    // being.
    EXPECT_FALSE(pathExists(dir_.file("nowhere")));
  }

  // Must stay declared before product_ and outside_: members are initialised in order of
  // declaration, and both of those call dir_.file().
  test::TempDir dir_{"korvel-held"};
  const std::string product_ = dir_.file("product");
  const std::string outside_ = dir_.file("outside");
  std::vector<std::string> links_;
  std::string skipped_;
};

// Four acts run on one prepared folder, in an order the expected values depend on: walk "a/b",
// remove "v.txt", write it anew, then create "a/b/new".
TEST_F(HeldFolderTest, AWalkStopsAtTheFirstLinkAndNothingActsBeyondIt) {
  enum Setup { kPlain, kLastLink, kMiddleLink, kDangling, kFileInWay, kNone };
  const struct {
    const char* name;
    Setup setup;
    FolderWalk walk;        // of "a/b"
    std::string stoppedAt;  // relative; empty when held
    EntryRemoval removal;   // of "a/b/v.txt"
    bool written;           // "a/b/v.txt" made anew
    FolderWalk created;     // "a/b/new" made
  } cases[] = {
      {"a plain path", kPlain, FolderWalk::kHeld, "", EntryRemoval::kRemoved,
       true, FolderWalk::kHeld},
      {"a link as the last folder", kLastLink, FolderWalk::kThroughLink, "a/b",
       EntryRemoval::kFailed, false, FolderWalk::kThroughLink},
      {"a link in the middle", kMiddleLink, FolderWalk::kThroughLink, "a",
       EntryRemoval::kFailed, false, FolderWalk::kThroughLink},
      {"a dangling link", kDangling, FolderWalk::kThroughLink, "a/b",
       EntryRemoval::kFailed, false, FolderWalk::kThroughLink},
      {"a file in the way", kFileInWay, FolderWalk::kMissing, "a",
       EntryRemoval::kNothing, false, FolderWalk::kMissing},
      {"nothing there yet", kNone, FolderWalk::kMissing, "a",
       EntryRemoval::kNothing, false, FolderWalk::kHeld},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An ASSERT that fails inside prepare() only returns from prepare(); this wrapper makes it end
    // the test too.
    ASSERT_NO_FATAL_FAILURE(prepare());
    switch (c.setup) {
      case kPlain:
        ASSERT_TRUE(createFolders(in("a/b")));
        ASSERT_TRUE(writeText(in("a/b/v.txt"), "mine"));
        break;
      case kLastLink:
        ASSERT_TRUE(createFolders(in("a")));
        // The `continue` belongs to the loop over the cases, not to the switch, so a system
        // without links goes on to the next row.
        if (!link("a/b", outside_ + kPathSeparator + "b", true))
          continue;
        break;
      case kMiddleLink:
        if (!link("a", outside_, true))
          continue;
        break;
      case kDangling:
        ASSERT_TRUE(createFolders(in("a")));
        // "nowhere" is never made. The walk must still report a link at "a/b", and not a missing
        // folder as in the case where nothing is there.
        if (!link("a/b", dir_.file("nowhere"), true))
          continue;
        break;
      // The walk reports this just like an empty product folder, kMissing at "a". Creation tells
      // them apart: the file blocks it, while with nothing there all three levels are made.
      case kFileInWay:
        ASSERT_TRUE(writeText(in("a"), "a file"));
        break;
      case kNone:
        break;
    }

    {
      // The inner scope ends this HeldFolder before the calls below remove and write under the
      // same path.
      const HeldFolder folder(product_, native("a/b"), false);
      EXPECT_EQ(folder.walk(), c.walk);
      EXPECT_EQ(folder.stoppedAt(), c.stoppedAt.empty() ? "" : in(c.stoppedAt));
      EXPECT_EQ(folder.held(), c.walk == FolderWalk::kHeld);
      if (c.walk == FolderWalk::kThroughLink) {
        // The text must name the link itself by its full path: with the link in the middle that is
        // "a", although "a/b" was asked for.
        EXPECT_NE(walkFailureText(folder).find("passes through the link " +
                                               in(c.stoppedAt)),
                  std::string::npos);
      }
    }
    std::string reason;
    EXPECT_EQ(removeFileBelow(product_, native("a/b/v.txt"), &reason),
              c.removal);
    if (c.removal == EntryRemoval::kFailed) {
      EXPECT_NE(reason.find("passes through the link"), std::string::npos);
    }
    // Must come before the folders are created. With nothing there the write is expected to fail
    // for want of "a/b", and createFoldersBelow would make that folder.
    EXPECT_EQ(writeFileBelow(product_, native("a/b/v.txt"), ".tmp", "new", 3),
              c.written);
    if (c.written) {
      std::string contents;
      EXPECT_TRUE(readFile(in("a/b/v.txt"), &contents));
      EXPECT_EQ(contents, "new");
    }
    std::string stoppedAt;
    EXPECT_EQ(createFoldersBelow(product_, native("a/b/new"), &stoppedAt),
              c.created);
    if (c.created == FolderWalk::kHeld) {
      EXPECT_TRUE(isFolder(in("a/b/new")));
    }
    expectOutsideUntouched();
  }
  if (!skipped_.empty())
    std::cout << "cases with links skipped: " << skipped_ << "\n";
}

// Here the link is the entry acted on, or the temporary beside it, and not a step on the way to
// it. The act then succeeds on the link while its target outside stays.
TEST_F(HeldFolderTest, ALinkInTheFolderIsRemovedOrReplacedAsItself) {
  enum Act { kRemoveFile, kWriteFile, kWriteOverTemporary, kRemoveFolders };
  const struct {
    const char* name;
    const char* link;  // below the product folder
    bool toFolder;     // else to the victim file
    Act act;
  } cases[] = {
      {"a file that is a link is removed as a link", "f.txt", false,
       kRemoveFile},
      {"a link to a folder is removed as a link", "d", true, kRemoveFile},
      {"a file that is a link is replaced as a link", "f.txt", false,
       kWriteFile},
      {"a link at the temporary name is replaced", "f.txt.tmp", false,
       kWriteOverTemporary},
      {"a folder that is a link goes as a link, what is below is not entered",
       "d", true, kRemoveFolders},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(prepare());
    if (!link(c.link, c.toFolder ? outside_ : victim(), c.toFolder))
      continue;
    switch (c.act) {
      case kRemoveFile:
        EXPECT_EQ(removeFileBelow(product_, c.link, nullptr),
                  EntryRemoval::kRemoved);
        EXPECT_FALSE(platform::isLink(in(c.link)));
        EXPECT_FALSE(pathExists(in(c.link)));
        break;
      case kWriteFile:
      // Both cases make the same call and differ in where the link lies: at "f.txt", or at "f.txt"
      // plus ".tmp". Opening the temporary through its link would put "new" into the victim file,
      // which the check after the switch would catch.
      case kWriteOverTemporary: {
        EXPECT_TRUE(writeFileBelow(product_, "f.txt", ".tmp", "new", 3));
        EXPECT_FALSE(platform::isLink(in("f.txt")));
        EXPECT_FALSE(pathExists(in("f.txt.tmp")));
        std::string contents;
        EXPECT_TRUE(readFile(in("f.txt"), &contents));
        EXPECT_EQ(contents, "new");
        break;
      }
      case kRemoveFolders: {
        std::vector<std::pair<std::string, FolderRemoval>> heard;
        // The folders go in relative to the product folder but are reported with their full paths,
        // so nothing is cut off here, unlike with removeEmptyFolders above.
        removeEmptyFoldersBelow(
            product_, {"d", native("d/b")},
            [&](const std::string& folder, FolderRemoval removal) {
              heard.emplace_back(folder, removal);
            });
        // Deepest first again: "d/b" is refused because the way to it leads through "d", and only
        // then does "d" go, as a link. The outside "b" that "d/b" would have reached must still be
        // there.
        const std::vector<std::pair<std::string, FolderRemoval>> expected = {
            {in("d/b"), FolderRemoval::kThroughLink},
            {in("d"), FolderRemoval::kLinkRemoved}};
        EXPECT_EQ(heard, expected);
        EXPECT_FALSE(pathExists(in("d")));
        break;
      }
    }
    expectOutsideUntouched();
  }
  if (!skipped_.empty())
    std::cout << "cases with links skipped: " << skipped_ << "\n";
}

}  // namespace
}  // namespace platform
}  // namespace korvel
