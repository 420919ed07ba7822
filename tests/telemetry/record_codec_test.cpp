/*
 * Checks the output of gzipCompress() and base64Encode(). The gzip tests unpack the result with
 * zlib through gunzip() and compare it with the input, so they accept any valid compressed form.
 * The Base64 tests compare with fixed answers.
 */
#include "telemetry/record_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <utility>

namespace korvel {
namespace analytics {
namespace {

// Inflates one gzip stream with zlib; false unless it is exactly one.
bool gunzip(const std::string& compressed, std::string* text) {
  z_stream stream = {};
  // 15 allows the largest window, 32 KiB, and the added 16 makes zlib accept a gzip wrapper only.
  if (inflateInit2(&stream, 15 + 16) != Z_OK)
    return false;
  stream.next_in =
      reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  char chunk[4096];
  int result = Z_OK;
  // Input cut short ends the loop too: inflate() returns Z_BUF_ERROR once it can make no progress.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    text->append(chunk, sizeof chunk - stream.avail_out);
  }
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  return whole;
}

TEST(GzipCompressTest, MakesOneGzipStreamAtTheHighestLevel) {
  const std::string text = "{\"#app_id\":\"a\",\"data\":[]}";
  std::string compressed;
  std::string failure;
  ASSERT_TRUE(gzipCompress(text, &compressed, &failure)) << failure;
  // A gzip stream has at least a 10-byte header and an 8-byte trailer; stopping here also guards
  // the indexing below.
  ASSERT_GE(compressed.size(), 18u);
  EXPECT_EQ(static_cast<unsigned char>(compressed[0]), 0x1F);
  EXPECT_EQ(static_cast<unsigned char>(compressed[1]), 0x8B);
  EXPECT_EQ(compressed[2], 8);  // deflate
  EXPECT_EQ(compressed[8], 2);  // the header's mark of the highest level
  std::string restored;
  ASSERT_TRUE(gunzip(compressed, &restored));
  EXPECT_EQ(restored, text);
}

TEST(GzipCompressTest, DrainsOutputLargerThanOneBuffer) {
  // Incompressible bytes make well over 32 KiB of output.
  std::mt19937 random(1);
  std::string text(200000, '\0');
  for (char& c : text)
    c = static_cast<char>(random());
  std::string compressed;
  std::string failure;
  ASSERT_TRUE(gzipCompress(text, &compressed, &failure)) << failure;
  EXPECT_GT(compressed.size(), 3 * 32768u);
  std::string restored;
  ASSERT_TRUE(gunzip(compressed, &restored));
  EXPECT_EQ(restored, text);
}

TEST(GzipCompressTest, CompressesEmptyText) {
  std::string compressed;
  std::string failure;
  // Empty text still needs a header and trailer, since gunzip() never reaches Z_STREAM_END on zero
  // bytes.
  ASSERT_TRUE(gzipCompress("", &compressed, &failure));
  std::string restored;
  EXPECT_TRUE(gunzip(compressed, &restored));
  EXPECT_TRUE(restored.empty());
}

TEST(Base64EncodeTest, EncodesTheStandardVectors) {
  // The bytes FB FF split into the values 62, 63 and 60, which give '+', '/' and '8'. The NUL case
  // needs its explicit length, or the string would be empty.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8="},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const auto& entry : cases)
    EXPECT_EQ(base64Encode(entry.first), entry.second) << entry.first;
}

TEST(Base64EncodeTest, WritesNoLineBreaks) {
  // 3000 bytes are 1000 groups of three, each written as four characters, so 4000 leaves no room
  // for breaks or padding.
  const std::string encoded = base64Encode(std::string(3000, 'x'));
  EXPECT_EQ(encoded.size(), 4000u);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace analytics
}  // namespace korvel
