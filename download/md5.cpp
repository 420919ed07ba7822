#include "download/md5.h"

#include <cstdio>
#include <cstring>

#include "platform/file_system.h"

namespace korvel {

namespace {

// Per-round shift amounts and the sine-derived constants of RFC 1321.
constexpr uint32_t kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
    0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340,
    0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8,
    0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92,
    0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

inline uint32_t rotateLeft(uint32_t x, uint32_t n) {
  return (x << n) | (x >> (32 - n));
}

inline uint32_t loadLittleEndian(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

CMd5::CMd5() {
  start();
}

void CMd5::start() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  bitCount_ = 0;
  std::memset(buffer_, 0, sizeof(buffer_));
}

void CMd5::transform(const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = loadLittleEndian(block + 4 * i);

  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const uint32_t rotated = rotateLeft(a + f + kSine[i] + m[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void CMd5::add(const void* data, size_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  size_t used = static_cast<size_t>((bitCount_ >> 3) & 63);
  bitCount_ += static_cast<uint64_t>(length) << 3;

  if (used > 0) {
    const size_t room = 64 - used;
    if (length < room) {
      std::memcpy(buffer_ + used, bytes, length);
      return;
    }
    std::memcpy(buffer_ + used, bytes, room);
    transform(buffer_);
    bytes += room;
    length -= room;
  }
  while (length >= 64) {
    transform(bytes);
    bytes += 64;
    length -= 64;
  }
  if (length > 0)
    std::memcpy(buffer_, bytes, length);
}

void CMd5::digest(uint8_t out[16]) {
  // Pad with 0x80 and zeros to 56 modulo 64, then the bit count of the
  // message (taken before padding), little-endian.
  uint8_t count[8];
  const uint64_t bits = bitCount_;
  for (int i = 0; i < 8; ++i)
    count[i] = static_cast<uint8_t>(bits >> (8 * i));

  static const uint8_t kPadding[64] = {0x80};
  const size_t used = static_cast<size_t>((bits >> 3) & 63);
  const size_t padLength = used < 56 ? 56 - used : 120 - used;
  add(kPadding, padLength);
  add(count, 8);

  for (int i = 0; i < 4; ++i) {
    out[4 * i] = static_cast<uint8_t>(state_[i]);
    out[4 * i + 1] = static_cast<uint8_t>(state_[i] >> 8);
    out[4 * i + 2] = static_cast<uint8_t>(state_[i] >> 16);
    out[4 * i + 3] = static_cast<uint8_t>(state_[i] >> 24);
  }
}

std::string CMd5::hexDigest() {
  uint8_t out[16];
  digest(out);
  return md5Hex(out);
}

std::string md5Hex(const uint8_t digest[16]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex(32, '0');
  for (int i = 0; i < 16; ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return hex;
}

std::string md5Of(const std::string& bytes) {
  CMd5 md5;
  md5.add(bytes.data(), bytes.size());
  return md5.hexDigest();
}

std::string fileMd5(const std::string& path) {
  std::FILE* file = platform::openFile(path, "rb");
  if (file == nullptr)
    return std::string();
  CMd5 md5;
  unsigned char block[1024];
  size_t got;
  while ((got = std::fread(block, 1, sizeof(block), file)) > 0)
    md5.add(block, got);
  // A read error is not the end of the file: the digest of part of a file
  // would pass for the digest of the whole.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return failed ? std::string() : md5.hexDigest();
}

}  // namespace korvel
