#include "download/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvel {
namespace {

// Bytes whose digest md5sum computed: byte i is (i * 131 + (i >> 11)) & 255.
std::string patternBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + (i >> 11)) & 0xFF);
  return bytes;
}
constexpr size_t kPatternSize = 3 * 1024 * 1024 + 517;
constexpr char kPatternMd5[] = "7f8b5c235a097f2c1e8a9a38ef8488ae";

struct Vector {
  const char* input;
  const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
TEST(Md5Test, MatchesTheRfcTestSuite) {
  const Vector vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567"
       "8901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Vector& vector : vectors)
    EXPECT_EQ(md5Of(vector.input), vector.digest) << '"' << vector.input << '"';
}

// The buffering across 64-byte blocks must not depend on how the bytes are
// cut: the first 64 KiB in pieces of each size, then the rest at once, give
// md5sum's digest of the whole.
TEST(Md5Test, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  const std::string bytes = patternBytes(kPatternSize);
  const size_t head = 64 * 1024;
  for (size_t piece : {1, 55, 56, 63, 64, 65, 1000}) {
    CMd5 md5;
    for (size_t offset = 0; offset < head; offset += piece)
      md5.add(bytes.data() + offset, std::min(piece, head - offset));
    md5.add(bytes.data() + head, bytes.size() - head);
    EXPECT_EQ(md5.hexDigest(), kPatternMd5) << "pieces of " << piece;
  }
}

// The padding takes one block or two depending on whether the bit count
// still fits after the 0x80 byte: messages of lengths on either side of 56
// and of 64 modulo 64, with md5sum's digests of their pattern bytes.
TEST(Md5Test, PadsMessagesOfEveryLengthAroundABlock) {
  const struct {
    size_t length;
    const char* digest;
  } cases[] = {
      {55, "94547360afd92a27850d16e32d14c445"},
      {56, "d8b26c30e907ae405b581a02e8a976e1"},
      {63, "95ed95025fc61e86816e873b2a15614b"},
      {64, "543faeacda37eef7bf1d36b5b1e602c3"},
      {65, "30b3b7bb110de0c3f8f5054f841bf029"},
      {119, "a1fc4519133b6959881028777aaff6de"},
      {120, "623f79487b76e08ebe9095aaf747d779"},
      {128, "ec498bf48924f6c49584d5d0f61d8479"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(md5Of(patternBytes(c.length)), c.digest) << c.length << " bytes";
}

// Whole blocks are hashed from the caller's bytes, wherever they start: a
// message cut once at every point, so that the second piece first fills the
// held bytes up to a block and then hands over blocks at every alignment.
TEST(Md5Test, EverySplitPointGivesTheDigestOfTheWhole) {
  const std::string bytes = patternBytes(1000);
  for (size_t split = 0; split <= bytes.size(); ++split) {
    CMd5 md5;
    md5.add(bytes.data(), split);
    md5.add(bytes.data() + split, bytes.size() - split);
    EXPECT_EQ(md5.hexDigest(), "d66bd5652a2b9d7aeef1e42a642fdda6")
        << "split at " << split;
  }
}

TEST(Md5Test, StartDropsWhatWasAdded) {
  CMd5 md5;
  md5.add("stale", 5);
  md5.start();
  md5.add("abc", 3);
  EXPECT_EQ(md5.hexDigest(), "900150983cd24fb0d6963f7d28e17f72");
}

class FileMd5Test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() /
        ("korvel_md5_test_" +
         std::string(
             ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(FileMd5Test, DigestsWholeFilesOfAnySize) {
  EXPECT_EQ(fileMd5(write("empty.bin", "")),
            "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(fileMd5(write("pattern.bin", patternBytes(kPatternSize))),
            kPatternMd5);
}

// fileMd5 reads 256 KiB at a time: files that end just before, at and just
// after a read's end digest as their bytes do in memory.
TEST_F(FileMd5Test, DigestsFilesEndingAroundAReadBlock) {
  constexpr size_t kReadBlock = 256 * 1024;
  for (size_t size : {kReadBlock - 1, kReadBlock, kReadBlock + 1,
                      2 * kReadBlock, 2 * kReadBlock + 63}) {
    const std::string bytes = patternBytes(size);
    EXPECT_EQ(fileMd5(write("file.bin", bytes)), md5Of(bytes))
        << size << " bytes";
  }
}

TEST_F(FileMd5Test, IsEmptyWhenTheFileCannotBeRead) {
  EXPECT_EQ(fileMd5((dir_ / "missing.bin").string()), "");
  EXPECT_EQ(fileMd5(dir_.string()), "");  // a folder is not a file
}

}  // namespace
}  // namespace korvel
