// MD5 digests (RFC 1321). The installer signs its API requests with MD5 and
// checks every unpacked package file against the digest in the download
// manifest. Digests are written as 32 lowercase hexadecimal digits.

#ifndef DOWNLOAD_MD5_H_
#define DOWNLOAD_MD5_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvel {

// An MD5 computation: start, add bytes in pieces of any size, digest.
class CMd5 {
 public:
  // A started state (as after start()).
  CMd5();

  // Starts a new digest, dropping whatever was added before.
  void start();

  // Adds `length` bytes. Pieces may be of any size; the digest is the same
  // as for all bytes added at once.
  void add(const void* data, size_t length);

  // Finishes the digest into `out` (16 bytes). The state must be started
  // again before it is reused.
  void digest(uint8_t out[16]);

  // Finishes the digest and writes it as 32 lowercase hexadecimal digits.
  std::string hexDigest();

 private:
  // Hashes `count` whole 64-byte blocks into the state.
  void transform(const uint8_t* blocks, size_t count);

  uint32_t state_[4];
  uint64_t bitCount_;
  uint8_t buffer_[64];
};

// The 16-byte digest as 32 lowercase hexadecimal digits, high nibble first.
std::string md5Hex(const uint8_t digest[16]);

// The MD5 of a byte string, as lowercase hex.
std::string md5Of(const std::string& bytes);

// The MD5 of a file's whole contents, as lowercase hex; the empty string
// when the file cannot be opened or read.
std::string fileMd5(const std::string& path);

}  // namespace korvel

#endif  // DOWNLOAD_MD5_H_
