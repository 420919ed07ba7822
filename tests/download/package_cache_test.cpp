#include "download/package_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "deploy_test_util.h"
#include "platform/module.h"
#include "platform/native_path.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

class PackageCacheTest : public ::testing::Test {
 protected:
  PackageCacheTest()
      : cache_(root_.ansi() + platform::kPathSeparator + "cache" +
               platform::kPathSeparator) {}

  fs::path folder() const {
    return fs::path(platform::nativePathFromAnsi(cache_.folder()));
  }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& item : fs::directory_iterator(folder()))
      found.push_back(item.path().filename().u8string());
    return found;
  }

  void keep(const DownloadEntry& entry,
            int64_t start,
            const std::string& text) {
    const std::vector<uint8_t> bytes = bytesOf(text);
    cache_.store(entry, start, bytes.data(),
                 static_cast<int64_t>(bytes.size()));
  }

  TempFolder root_;
  PackageCache cache_;
  const DownloadEntry entry_{
      "http://maker.test/v2/files/a.dll",
      "a.dll",
      11,
      "0123456789abcdef0123456789abcdef",
      "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9",
      {}};
};

// A package is given back only for the SHA-256 and size it was kept for
// (another version of the product never takes it); the same package
// published at another address is the same package. An entry without a
// well-formed SHA-256 is never kept.
TEST_F(PackageCacheTest, AKeptPackageServesOnlyItsOwnDigest) {
  ASSERT_TRUE(cache_.open());
  keep(entry_, -1, "hello world");
  std::vector<uint8_t> data;
  ASSERT_TRUE(cache_.loadWhole(entry_, data));
  EXPECT_EQ(data, bytesOf("hello world"));
  DownloadEntry otherAddress = entry_;
  otherAddress.url = "http://maker.test/v3/files/a.dll";
  EXPECT_TRUE(cache_.loadWhole(otherAddress, data));

  DownloadEntry otherDigest = entry_;
  otherDigest.sha256[0] = 'c';
  DownloadEntry otherSize = entry_;
  otherSize.size = 12;
  for (const DownloadEntry& other : {otherDigest, otherSize}) {
    SCOPED_TRACE(other.sha256 + " " + std::to_string(other.size));
    EXPECT_FALSE(cache_.loadWhole(other, data));
    EXPECT_TRUE(data.empty());
  }
  // A kept file of the wrong length (cut short on disk) is not the entry.
  keep(entry_, -1, "hello");
  EXPECT_FALSE(cache_.loadWhole(entry_, data));

  for (const std::string& malformed :
       {std::string(), entry_.sha256.substr(1), "../" + entry_.sha256}) {
    DownloadEntry unkeyed = entry_;
    unkeyed.sha256 = malformed;
    keep(unkeyed, -1, "hello world");
    EXPECT_FALSE(cache_.loadWhole(unkeyed, data)) << malformed;
  }
  EXPECT_EQ(names().size(), 1u);
}

// A range is kept under its start and given back only whole.
TEST_F(PackageCacheTest, ARangeIsFoundByItsStartAndLength) {
  ASSERT_TRUE(cache_.open());
  keep(entry_, 16, "range bytes");
  uint8_t place[11] = {};
  EXPECT_TRUE(cache_.hasRange(entry_, 16, 11));
  EXPECT_FALSE(cache_.hasRange(entry_, 0, 11));
  EXPECT_FALSE(cache_.hasRange(entry_, 16, 10));
  ASSERT_TRUE(cache_.loadRange(entry_, 16, 11, place));
  EXPECT_EQ(std::string(place, place + 11), "range bytes");
  std::vector<uint8_t> whole;
  EXPECT_FALSE(cache_.loadWhole(entry_, whole));
}

// Temporary files that a killed run left are removed when the cache opens;
// what was kept under final names stays.
TEST_F(PackageCacheTest, OpeningRemovesWhatAKilledRunLeftHalfWritten) {
  ASSERT_TRUE(cache_.open());
  keep(entry_, -1, "hello world");
  const std::vector<std::string> kept = names();
  ASSERT_EQ(kept.size(), 1u);
  test::writeFile(folder() / (kept[0] + ".7.tmp"), "half");

  PackageCache again(cache_.folder());
  ASSERT_TRUE(again.open());
  EXPECT_EQ(names(), kept);
  std::vector<uint8_t> data;
  EXPECT_TRUE(again.loadWhole(entry_, data));
}

// Forgetting an entry removes its package and its ranges, and nothing of
// another entry; clearing removes the folder.
TEST_F(PackageCacheTest, ForgetTakesOneEntryAndClearTakesAll) {
  ASSERT_TRUE(cache_.open());
  DownloadEntry other = entry_;
  other.sha256[0] = 'c';
  keep(entry_, -1, "hello world");
  keep(entry_, 0, "first");
  keep(entry_, 5, "second");
  keep(other, -1, "other bytes");
  EXPECT_EQ(cache_.keptBytes(), 11 + 5 + 6 + 11);

  cache_.forget(entry_);
  std::vector<uint8_t> data;
  EXPECT_FALSE(cache_.loadWhole(entry_, data));
  EXPECT_FALSE(cache_.hasRange(entry_, 0, 5));
  EXPECT_FALSE(cache_.hasRange(entry_, 5, 6));
  EXPECT_TRUE(cache_.loadWhole(other, data));
  EXPECT_EQ(cache_.keptBytes(), 11);

  cache_.clear();
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_FALSE(cache_.loadWhole(other, data));
}

}  // namespace
}  // namespace korvel
