#include "download/extract_7z.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "deploy_test_util.h"
#include "platform/module.h"
#include "platform/text_codec.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::below;
using test::TempFolder;

// Extracts `archive` below `folder`, collecting the callback's paths and the
// standard output.
struct Extracted {
  // Neither 0 nor 1, the two results the tests expect, so a value that was never assigned matches
  // no check.
  int result = -1;
  std::vector<std::wstring> paths;
  std::string log;
};

// Standard output is captured for the duration of the call only. GoogleTest allows one stdout
// capture at a time, so a caller must not have its own running.
Extracted extract(const std::vector<uint8_t>& archive,
                  const std::wstring& folder) {
  Extracted run;
  testing::internal::CaptureStdout();
  // For an empty vector data() may be null and the size is 0; the "empty" case below goes through
  // here. The cast to int32_t needs archives below 2 GiB.
  run.result = extract_7z(archive.data(), static_cast<int32_t>(archive.size()),
                          folder.c_str(), [&](const wchar_t* path, int) {
                            // Copied into a wstring, so the checks do not depend on how long the
                            // callback's pointer stays valid.
                            run.paths.push_back(path);
                            return 0;
                          });
  run.log = testing::internal::GetCapturedStdout();
  return run;
}

size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + 1))
    ++n;
  return n;
}

// The sum of the three files that have content: app.dll.tmp (6000), readme.txt and the .bin file
// (500). The fourth file, empty.txt, adds nothing.
const size_t kTreeBytes = 6000 + test::fixtureText().size() + 500;

// Archives written by Debian's 7zz, one per method and filter of the 7z
// format (tests/download/data/make_7z_fixtures.py).
class Extract7zipMethods : public testing::TestWithParam<const char*> {};

// The parameter is a fixture's file name. All fixtures must hold the same tree, since one set of
// expectations serves them all.
TEST_P(Extract7zipMethods, WritesTheWholeTreeIntoANewFolder) {
  TempFolder temp;
  // A folder that does not exist yet, with a name outside ASCII.
  const std::wstring folder = temp.wide() + L"/\u79d1\u5c14\u7ef4\u5c14";
  Extracted run = extract(test::fixtureArchive(GetParam()), folder);

  EXPECT_EQ(0, run.result) << run.log;
  const fs::path root = below(folder, L"");
  EXPECT_EQ(test::fixtureBytes(6000, 1),
            test::readFile(below(folder, L"app.dll.tmp")));
  EXPECT_EQ(test::fixtureText(),
            test::readFile(below(folder, L"sub/dir/readme.txt")));
  EXPECT_EQ(test::fixtureBytes(500, 2),
            test::readFile(below(folder, L"sub/dir/\u6570\u636e.bin")));
  // An entry without data must still produce a file. The check that it exists comes first because
  // file_size throws for a missing path.
  EXPECT_TRUE(fs::is_regular_file(below(folder, L"empty.txt")));
  EXPECT_EQ(0u, fs::file_size(below(folder, L"empty.txt")));
  // No file lies in this folder, so it appears only if folder entries are created for themselves
  // and not just as parents of files.
  EXPECT_TRUE(fs::is_directory(below(folder, L"emptydir")));

  // Stored times: the readme is one day younger than the others, and both
  // are years older than the extraction.
  const auto appTime = fs::last_write_time(below(folder, L"app.dll.tmp"));
  const auto readmeTime =
      fs::last_write_time(below(folder, L"sub/dir/readme.txt"));
  // Comparing the two times with each other, 86400 seconds apart, keeps the check free of the file
  // clock's epoch and of the time zone.
  EXPECT_EQ(
      std::chrono::seconds(86400),
      std::chrono::duration_cast<std::chrono::seconds>(readmeTime - appTime));
  EXPECT_LT(appTime,
            fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
  // The stored read-only attribute.
  EXPECT_EQ(fs::perms::none,
            fs::status(below(folder, L"sub/dir/readme.txt")).permissions() &
                fs::perms::owner_write);

  // One notification per file, with its full path; the progress line ends
  // at the archive's total.
  EXPECT_EQ(4u, run.paths.size());
  // Position 0 means the path starts with the target folder. The four paths belong to the four
  // files; emptydir gets no notification.
  for (const std::wstring& path : run.paths)
    EXPECT_EQ(0u, path.find(folder)) << platform::wideToAnsi(path);
  const std::string total = std::to_string(kTreeBytes);
  // Both numbers are the total, six spaces apart: the bytes done have reached the bytes expected.
  EXPECT_NE(std::string::npos, run.log.find(total + "      " + total + "\n"))
      << run.log;
}

INSTANTIATE_TEST_SUITE_P(Debian7zz,
                         Extract7zipMethods,
                         testing::Values("lzma2.7z",
                                         "lzma.7z",
                                         "ppmd.7z",
                                         "bzip2.7z",
                                         "deflate.7z",
                                         "copy.7z",
                                         "bcj.7z",
                                         "bcj2.7z",
                                         "nonsolid.7z"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so the part from the dot on is cut: "lzma2.7z" becomes
                           // "lzma2". The stems must stay distinct, as duplicate names are
                           // rejected.
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

TEST(Extract7z, ReplacesAnExistingReadOnlyFile) {
  TempFolder temp;
  const fs::path old = below(temp.wide(), L"app.dll.tmp");
  test::writeFile(old, "older file of an earlier run");
  // Takes away the three write bits and leaves the others as they were.
  fs::permissions(
      old,
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
      fs::perm_options::remove);

  Extracted run = extract(test::fixtureArchive("lzma2.7z"), temp.wide());

  EXPECT_EQ(0, run.result) << run.log;
  EXPECT_EQ(test::fixtureBytes(6000, 1), test::readFile(old));
}

TEST(Extract7z, BuffersThatHoldNoArchiveFailAndWriteNothing) {
  const std::vector<uint8_t> good = test::fixtureArchive("lzma2.7z");
  std::vector<uint8_t> damaged = good;
  // XOR with a non-zero value changes the byte whatever it was, so the archive is sure to differ
  // from the good one.
  damaged[damaged.size() / 3] ^= 0x55;  // inside the packed stream
  const std::string page =
      "<html><head><title>404 Not Found</title></head></html>";
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    // False only skips the check of the disk; it does not demand that something was written.
    bool writesNothing;
  } cases[] = {
      {"error page", std::vector<uint8_t>(page.begin(), page.end()), true},
      {"empty", {}, true},
      {"truncated",
       std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2),
       true},
      // The damage shows only once the data is decoded.
      {"damaged", damaged, false},
  };
  // The truncated copy fails early because a 7z archive keeps its index at the end, which the
  // first half lacks. All four cases must give the same code and the same message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    // Not created here, so its absence after the run shows that nothing was written.
    const std::wstring folder = temp.wide() + L"/target";
    Extracted run = extract(c.bytes, folder);
    EXPECT_EQ(1, run.result);
    EXPECT_NE(std::string::npos,
              run.log.find("decompress 7z from memory failed\n"))
        << run.log;
    if (c.writesNothing) {
      EXPECT_FALSE(fs::exists(below(folder, L"")));
    }
  }
}

TEST(Extract7z, NoBufferIsAStreamFailure) {
  TempFolder temp;
  testing::internal::CaptureStdout();
  // The size is not zero, so the null pointer alone has to cause the failure. The message differs
  // from the one for bad archives and must be the whole output.
  int result = extract_7z(nullptr, 100, temp.wide().c_str(), nullptr);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(1, result);
  EXPECT_EQ("create memory stream failed\n", log);
}

TEST(Extract7z, EntriesThatWouldLandOutsideTheFolderAreRefused) {
  TempFolder temp;
  // One level below the temporary folder, so an entry that climbs out by one step would land where
  // the listing further down finds it.
  const std::wstring folder = temp.wide() + L"/inner";
  // Each entry but the last leaves the folder in its own way. "sub/../../" goes down one level and
  // up two; "... " matters because Windows drops trailing dots and spaces from names; "C:" without
  // a slash is relative to a drive. good.txt comes last to show that refusals do not end the run.
  const std::vector<ArchiveEntry> hostile = {
      {L"../evil-parent.txt", ArchiveEntry::kFile, "x", L""},
      {L"sub/../../evil-climb.txt", ArchiveEntry::kFile, "x", L""},
      {L"..\\evil-backslash.txt", ArchiveEntry::kFile, "x", L""},
      {L"... /evil-dots.txt", ArchiveEntry::kFile, "x", L""},
      {temp.path().generic_wstring() + L"/evil-absolute.txt",
       ArchiveEntry::kFile, "x", L""},
      {L"C:evil-drive.txt", ArchiveEntry::kFile, "x", L""},
      {L"up", ArchiveEntry::kSymlink, "", L".."},
      {L"absolute", ArchiveEntry::kSymlink, "", temp.path().generic_wstring()},
      {L"good.txt", ArchiveEntry::kFile, "kept", L""},
  };
  Extracted run = extract(test::make7z(hostile), folder);

  // The result is 1 although good.txt was written: refused entries make the run a failure without
  // undoing the rest.
  EXPECT_EQ(1, run.result);
  EXPECT_EQ("kept", test::readFile(below(folder, L"good.txt")));
  // Nothing but the target folder appeared beside it, and no link was made.
  std::vector<fs::path> outside;
  for (const auto& item : fs::directory_iterator(temp.path()))
    outside.push_back(item.path().filename());
  EXPECT_EQ(std::vector<fs::path>{fs::path("inner")}, outside);
  EXPECT_FALSE(fs::is_symlink(below(folder, L"up")));
  EXPECT_FALSE(fs::is_symlink(below(folder, L"absolute")));
  size_t refused = 0;
  // Stepping at by one after each hit keeps find from returning the same place forever. Nine
  // entries less the good one must give eight refusals.
  for (size_t at = 0; (at = run.log.find(" refused", at)) != std::string::npos;
       ++at)
    ++refused;
  EXPECT_EQ(hostile.size() - 1, refused) << run.log;
}

// Entries whose names Windows would take for a device, shorten or refuse
// are refused on every target, so that no file lies anywhere but where its
// entry says; the other entries are written.
TEST(Extract7z, EntriesNamedAsWindowsCannotKeepThemAreRefused) {
  TempFolder temp;
  const std::vector<ArchiveEntry> entries = {
      {L"CON", ArchiveEntry::kFile, "x", L""},
      {L"sub/nul.txt", ArchiveEntry::kFile, "x", L""},
      {L"Com1.dll", ArchiveEntry::kFile, "x", L""},
      {L"lpt\u00B9", ArchiveEntry::kFile, "x", L""},
      {L"aux", ArchiveEntry::kFolder, "", L""},
      {L"name.", ArchiveEntry::kFile, "x", L""},
      {L"name ", ArchiveEntry::kFile, "x", L""},
      {L"dir./x.txt", ArchiveEntry::kFile, "x", L""},
      {L"a?b", ArchiveEntry::kFile, "x", L""},
      {L"a|b", ArchiveEntry::kFile, "x", L""},
      {L"a\x01"
       L"b",
       ArchiveEntry::kFile, "x", L""},
      {L"good.txt", ArchiveEntry::kFile, "kept", L""},
  };
  Extracted run = extract(test::make7z(entries), temp.wide());

  EXPECT_EQ(1, run.result);
  std::vector<fs::path> written;
  for (const auto& item : fs::directory_iterator(temp.path()))
    written.push_back(item.path().filename());
  EXPECT_EQ(std::vector<fs::path>{fs::path("good.txt")}, written);
  EXPECT_EQ("kept", test::readFile(below(temp.wide(), L"good.txt")));
  EXPECT_EQ(entries.size() - 1,
            count(run.log,
                  "refused: it holds a name that Windows cannot "
                  "keep\n"))
      << run.log;
  EXPECT_NE(std::string::npos, run.log.find("decompress 7z from memory failed"))
      << run.log;
}

// An entry that would not fit on the volume, less a margin, is refused
// before its file exists; the entries that fit are written.
TEST(Extract7z, AnEntryLargerThanTheFreeSpaceIsRefusedBeforeItIsWritten) {
  struct Probe {
    static int64_t fiveMegabytesLeft(const std::wstring&) {
      // 67108864 + 5000000 = 72108864 bytes, the figure in the expected message. The entry of
      // 10000000 bytes would fit in that, so only the margin can cause its refusal.
      return 64 * 1024 * 1024 + 5 * 1000 * 1000;
    }
  };
  TempFolder temp;
  const std::vector<ArchiveEntry> entries = {
      {L"big.bin", ArchiveEntry::kFile, std::string(10 * 1000 * 1000, '\0'),
       L""},
      {L"small.txt", ArchiveEntry::kFile, "fits", L""},
  };
  const std::vector<uint8_t> archive = test::make7z(entries);
  setFreeSpaceProbe(&Probe::fiveMegabytesLeft);
  Extracted run = extract(archive, temp.wide());
  // Cleared before the checks, so that the made-up figure does not reach later tests.
  setFreeSpaceProbe(nullptr);

  EXPECT_EQ(1, run.result);
  EXPECT_FALSE(fs::exists(below(temp.wide(), L"big.bin")));
  EXPECT_EQ("fits", test::readFile(below(temp.wide(), L"small.txt")));
  EXPECT_NE(run.log.find("refused: it unpacks to 10000000 bytes, 72108864 are "
                         "free"),
            std::string::npos)
      << run.log;
}

TEST(Extract7z, ALinkThatPointsDownIsNotRefused) {
  TempFolder temp;
  Extracted run = extract(
      test::make7z(
          {{L"data/file.txt", ArchiveEntry::kFile, "in", L""},
           {L"shortcut", ArchiveEntry::kSymlink, "", L"data/file.txt"}}),
      temp.wide());
  // Holds on every platform, even where making the link itself fails and the result is therefore
  // left unchecked.
  EXPECT_EQ(std::string::npos, run.log.find("refused")) << run.log;
  // Windows may not grant the right to make links, and Wine's links do not
  // take Windows separators; on POSIX the link leads to the file below.
  if (platform::kPathSeparator == '/') {
    EXPECT_EQ(0, run.result) << run.log;
    // Reading through the link gives the text of data/file.txt; a link written out as a plain file
    // would give its target path instead.
    EXPECT_EQ("in", test::readFile(below(temp.wide(), L"shortcut")));
  }
}

}  // namespace
}  // namespace korvel
