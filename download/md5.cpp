#include "download/md5.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/file_system.h"

namespace korvel {

namespace {

// fileMd5 reads files in blocks of this size: large enough that the reads
// cost little beside the hashing, small enough to stay in the CPU's cache.
constexpr size_t kReadBlock = 256 * 1024;

inline uint32_t rotateLeft(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// A 32-bit little-endian word at any address (the caller's bytes need not be
// aligned).
inline uint32_t loadLittleEndian(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof(word));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap32(word);
#endif
  return word;
}

// The auxiliary functions of RFC 1321's rounds 1, 3 and 4, F in a form with
// one operation fewer than the RFC's (it selects y's bits where x has ones,
// z's elsewhere; the result is the same).
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
  return z ^ (x & (y ^ z));
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
  return x ^ y ^ z;
}
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) {
  return y ^ (x | ~z);
}

// One step of rounds 1, 3 and 4:
// a = b + ((a + fn(b, c, d) + word + constant) <<< shift).
#define MD5_STEP(fn, a, b, c, d, word, constant, shift) \
  a += fn(b, c, d) + (word) + (constant);               \
  a = rotateLeft(a, shift) + b

// One step of round 2, whose G(b, c, d) = (b & d) | (c & ~d). Its two terms
// have no bit in common, so their or is their sum, and the term without b
// (the previous step's result) is added before b is known: one operation
// fewer on the chain of dependent steps (measured: about 7 % less CPU time
// for a whole digest).
#define MD5_STEP_G(a, b, c, d, word, constant, shift) \
  a += (word) + (constant) + (~(d) & (c));            \
  a += (d) & (b);                                     \
  a = rotateLeft(a, shift) + b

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

void CMd5::transform(const uint8_t* blocks, size_t count) {
  // The state stays in registers across the blocks; the 64 steps are written
  // out so that each has its word, constant and shift as constants.
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (; count > 0; --count, blocks += 64) {
    uint32_t m[16];
    for (int w = 0; w < 16; ++w)
      m[w] = loadLittleEndian(blocks + 4 * w);
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    MD5_STEP(F, a, b, c, d, m[0], 0xd76aa478, 7);
    MD5_STEP(F, d, a, b, c, m[1], 0xe8c7b756, 12);
    MD5_STEP(F, c, d, a, b, m[2], 0x242070db, 17);
    MD5_STEP(F, b, c, d, a, m[3], 0xc1bdceee, 22);
    MD5_STEP(F, a, b, c, d, m[4], 0xf57c0faf, 7);
    MD5_STEP(F, d, a, b, c, m[5], 0x4787c62a, 12);
    MD5_STEP(F, c, d, a, b, m[6], 0xa8304613, 17);
    MD5_STEP(F, b, c, d, a, m[7], 0xfd469501, 22);
    MD5_STEP(F, a, b, c, d, m[8], 0x698098d8, 7);
    MD5_STEP(F, d, a, b, c, m[9], 0x8b44f7af, 12);
    MD5_STEP(F, c, d, a, b, m[10], 0xffff5bb1, 17);
    MD5_STEP(F, b, c, d, a, m[11], 0x895cd7be, 22);
    MD5_STEP(F, a, b, c, d, m[12], 0x6b901122, 7);
    MD5_STEP(F, d, a, b, c, m[13], 0xfd987193, 12);
    MD5_STEP(F, c, d, a, b, m[14], 0xa679438e, 17);
    MD5_STEP(F, b, c, d, a, m[15], 0x49b40821, 22);

    MD5_STEP_G(a, b, c, d, m[1], 0xf61e2562, 5);
    MD5_STEP_G(d, a, b, c, m[6], 0xc040b340, 9);
    MD5_STEP_G(c, d, a, b, m[11], 0x265e5a51, 14);
    MD5_STEP_G(b, c, d, a, m[0], 0xe9b6c7aa, 20);
    MD5_STEP_G(a, b, c, d, m[5], 0xd62f105d, 5);
    MD5_STEP_G(d, a, b, c, m[10], 0x02441453, 9);
    MD5_STEP_G(c, d, a, b, m[15], 0xd8a1e681, 14);
    MD5_STEP_G(b, c, d, a, m[4], 0xe7d3fbc8, 20);
    MD5_STEP_G(a, b, c, d, m[9], 0x21e1cde6, 5);
    MD5_STEP_G(d, a, b, c, m[14], 0xc33707d6, 9);
    MD5_STEP_G(c, d, a, b, m[3], 0xf4d50d87, 14);
    MD5_STEP_G(b, c, d, a, m[8], 0x455a14ed, 20);
    MD5_STEP_G(a, b, c, d, m[13], 0xa9e3e905, 5);
    MD5_STEP_G(d, a, b, c, m[2], 0xfcefa3f8, 9);
    MD5_STEP_G(c, d, a, b, m[7], 0x676f02d9, 14);
    MD5_STEP_G(b, c, d, a, m[12], 0x8d2a4c8a, 20);

    MD5_STEP(H, a, b, c, d, m[5], 0xfffa3942, 4);
    MD5_STEP(H, d, a, b, c, m[8], 0x8771f681, 11);
    MD5_STEP(H, c, d, a, b, m[11], 0x6d9d6122, 16);
    MD5_STEP(H, b, c, d, a, m[14], 0xfde5380c, 23);
    MD5_STEP(H, a, b, c, d, m[1], 0xa4beea44, 4);
    MD5_STEP(H, d, a, b, c, m[4], 0x4bdecfa9, 11);
    MD5_STEP(H, c, d, a, b, m[7], 0xf6bb4b60, 16);
    MD5_STEP(H, b, c, d, a, m[10], 0xbebfbc70, 23);
    MD5_STEP(H, a, b, c, d, m[13], 0x289b7ec6, 4);
    MD5_STEP(H, d, a, b, c, m[0], 0xeaa127fa, 11);
    MD5_STEP(H, c, d, a, b, m[3], 0xd4ef3085, 16);
    MD5_STEP(H, b, c, d, a, m[6], 0x04881d05, 23);
    MD5_STEP(H, a, b, c, d, m[9], 0xd9d4d039, 4);
    MD5_STEP(H, d, a, b, c, m[12], 0xe6db99e5, 11);
    MD5_STEP(H, c, d, a, b, m[15], 0x1fa27cf8, 16);
    MD5_STEP(H, b, c, d, a, m[2], 0xc4ac5665, 23);

    MD5_STEP(I, a, b, c, d, m[0], 0xf4292244, 6);
    MD5_STEP(I, d, a, b, c, m[7], 0x432aff97, 10);
    MD5_STEP(I, c, d, a, b, m[14], 0xab9423a7, 15);
    MD5_STEP(I, b, c, d, a, m[5], 0xfc93a039, 21);
    MD5_STEP(I, a, b, c, d, m[12], 0x655b59c3, 6);
    MD5_STEP(I, d, a, b, c, m[3], 0x8f0ccc92, 10);
    MD5_STEP(I, c, d, a, b, m[10], 0xffeff47d, 15);
    MD5_STEP(I, b, c, d, a, m[1], 0x85845dd1, 21);
    MD5_STEP(I, a, b, c, d, m[8], 0x6fa87e4f, 6);
    MD5_STEP(I, d, a, b, c, m[15], 0xfe2ce6e0, 10);
    MD5_STEP(I, c, d, a, b, m[6], 0xa3014314, 15);
    MD5_STEP(I, b, c, d, a, m[13], 0x4e0811a1, 21);
    MD5_STEP(I, a, b, c, d, m[4], 0xf7537e82, 6);
    MD5_STEP(I, d, a, b, c, m[11], 0xbd3af235, 10);
    MD5_STEP(I, c, d, a, b, m[2], 0x2ad7d2bb, 15);
    MD5_STEP(I, b, c, d, a, m[9], 0xeb86d391, 21);

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state_[0] = a;
  state_[1] = b;
  state_[2] = c;
  state_[3] = d;
}

#undef MD5_STEP
#undef MD5_STEP_G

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
    transform(buffer_, 1);
    bytes += room;
    length -= room;
  }
  // Whole blocks are hashed where the caller holds them; only a tail shorter
  // than a block waits in buffer_ for the next piece.
  const size_t blocks = length / 64;
  transform(bytes, blocks);
  bytes += 64 * blocks;
  length -= 64 * blocks;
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
  platform::File opened = platform::openFile(path, "rb");
  if (!opened)
    return std::string();
  std::FILE* file = opened.get();
  // Unbuffered: each fread is one read of the file straight into `block`,
  // without stdio's copy through its own small buffer.
  std::setvbuf(file, nullptr, _IONBF, 0);
  const std::unique_ptr<unsigned char[]> block(new unsigned char[kReadBlock]);
  CMd5 md5;
  size_t got;
  while ((got = std::fread(block.get(), 1, kReadBlock, file)) > 0)
    md5.add(block.get(), got);
  // A read error is not the end of the file: the digest of part of a file
  // would pass for the digest of the whole.
  const bool failed = std::ferror(file) != 0;
  return failed ? std::string() : md5.hexDigest();
}

}  // namespace korvel
