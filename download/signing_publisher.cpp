// The publisher's side of signing.h: key pairs, minisign's key files and
// the signatures themselves. Only the packaging tool and the tests make
// keys and signatures; the installer verifies, so this file is apart from
// signing.cpp and its link leaves it, scrypt and Ed25519 signing out.

#include "download/signing.h"

#include <sodium.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "download/signing_internal.h"

namespace korvel {

using signing_internal::decodeBase64;
using signing_internal::keyLine;
using signing_internal::kHashedAlgorithm;
using signing_internal::kLegacyAlgorithm;
using signing_internal::kPublicKeyBytes;
using signing_internal::kSignatureLineBytes;
using signing_internal::kTrustedPrefix;
using signing_internal::kUntrustedPrefix;
using signing_internal::setError;
using signing_internal::sodiumReady;

namespace {

constexpr char kKdfScrypt[] = "Sc";
constexpr char kChecksumAlgorithm[] = "B2";

// The decoded size of minisign's secret key line.
constexpr size_t kKeynumSkBytes =
    8 + crypto_sign_SECRETKEYBYTES + crypto_generichash_BYTES;
constexpr size_t kSecretKeyBytes =
    2 + 2 + 2 + crypto_pwhash_scryptsalsa208sha256_SALTBYTES + 8 + 8 +
    kKeynumSkBytes;

// minisign's own limit of an encrypted key's scrypt memory (its
// "sensitive" cost): a key file cannot make us allocate more.
constexpr uint64_t kScryptMemoryLimit = 1073741824;

std::string base64(const unsigned char* bytes, size_t size) {
  std::string out(
      sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(&out[0], out.size(), bytes, size,
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string oneLine(std::string_view text) {
  std::string line(text);
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::replace(line.begin(), line.end(), '\r', ' ');
  return line;
}

// minisign's secret key file, decoded.
struct SecretKeyFile {
  unsigned char signatureAlgorithm[2];
  unsigned char kdfAlgorithm[2];
  unsigned char checksumAlgorithm[2];
  unsigned char salt[crypto_pwhash_scryptsalsa208sha256_SALTBYTES];
  unsigned char opsLimit[8];     // little-endian
  unsigned char memoryLimit[8];  // little-endian
  // Encrypted with the password when kdfAlgorithm is "Sc".
  unsigned char keyId[8];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  unsigned char checksum[crypto_generichash_BYTES];
};
static_assert(sizeof(SecretKeyFile) == kSecretKeyBytes,
              "SecretKeyFile has minisign's layout");

uint64_t littleEndian(const unsigned char bytes[8]) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = value << 8 | bytes[i];
  return value;
}

void putLittleEndian(uint64_t value, unsigned char bytes[8]) {
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// BLAKE2b-256 of algorithm, key id and secret key: minisign's check that a
// key was decrypted with the right password.
void keyChecksum(const SecretKeyFile& file,
                 unsigned char out[crypto_generichash_BYTES]) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
  crypto_generichash_update(&state, file.signatureAlgorithm, 2);
  crypto_generichash_update(&state, file.keyId, sizeof file.keyId);
  crypto_generichash_update(&state, file.secretKey, sizeof file.secretKey);
  crypto_generichash_final(&state, out, crypto_generichash_BYTES);
}

// XORs the key id, secret key and checksum with scrypt's stream of
// `password`: minisign's encryption, its own inverse.
bool applyPassword(SecretKeyFile* file, std::string_view password) {
  unsigned char stream[kKeynumSkBytes];
  const uint64_t ops = littleEndian(file->opsLimit);
  const uint64_t memory = littleEndian(file->memoryLimit);
  if (memory > kScryptMemoryLimit ||
      crypto_pwhash_scryptsalsa208sha256(
          stream, sizeof stream, password.empty() ? "" : password.data(),
          password.size(), file->salt, ops, static_cast<size_t>(memory)) != 0) {
    return false;
  }
  unsigned char* data =
      reinterpret_cast<unsigned char*>(file) + offsetof(SecretKeyFile, keyId);
  for (size_t i = 0; i < kKeynumSkBytes; ++i)
    data[i] ^= stream[i];
  sodium_memzero(stream, sizeof stream);
  return true;
}

bool decodeSecretKeyFile(std::string_view text, SecretKeyFile* file) {
  return decodeBase64(keyLine(text), reinterpret_cast<unsigned char*>(file),
                      sizeof *file);
}

}  // namespace

bool isEncryptedSecretKey(std::string_view text) {
  sodiumReady();
  SecretKeyFile file;
  const bool encrypted = decodeSecretKeyFile(text, &file) &&
                         std::memcmp(file.kdfAlgorithm, kKdfScrypt, 2) == 0;
  sodium_memzero(&file, sizeof file);
  return encrypted;
}

std::optional<SecretKey> readSecretKey(std::string_view text,
                                       std::string_view password,
                                       std::string* error) {
  sodiumReady();
  SecretKeyFile file;
  std::optional<SecretKey> key;
  static const unsigned char kNoKdf[2] = {0, 0};
  if (!decodeSecretKeyFile(text, &file)) {
    setError(error, "not a minisign secret key");
  } else if (std::memcmp(file.signatureAlgorithm, kLegacyAlgorithm, 2) != 0 ||
             std::memcmp(file.checksumAlgorithm, kChecksumAlgorithm, 2) != 0) {
    setError(error, "not an Ed25519 secret key with a BLAKE2b checksum");
  } else if (std::memcmp(file.kdfAlgorithm, kKdfScrypt, 2) != 0 &&
             std::memcmp(file.kdfAlgorithm, kNoKdf, 2) != 0) {
    setError(error, "the secret key is encrypted in an unknown way");
  } else if (std::memcmp(file.kdfAlgorithm, kKdfScrypt, 2) == 0 &&
             !applyPassword(&file, password)) {
    setError(error, "the secret key's encryption cost is out of range");
  } else {
    unsigned char checksum[crypto_generichash_BYTES];
    keyChecksum(file, checksum);
    static const unsigned char kNoChecksum[crypto_generichash_BYTES] = {};
    // minisign writes an unencrypted key without a checksum (zeros).
    const bool checksumOk =
        sodium_memcmp(checksum, file.checksum, sizeof checksum) == 0 ||
        (std::memcmp(file.kdfAlgorithm, kNoKdf, 2) == 0 &&
         std::memcmp(file.checksum, kNoChecksum, sizeof kNoChecksum) == 0);
    // The key's second half is its public key; it must be the one its
    // first half (the seed) makes.
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(publicKey, secretKey, file.secretKey);
    const bool pairOk =
        sodium_memcmp(secretKey, file.secretKey, sizeof secretKey) == 0;
    sodium_memzero(secretKey, sizeof secretKey);
    if (!checksumOk || !pairOk) {
      setError(error, std::memcmp(file.kdfAlgorithm, kKdfScrypt, 2) == 0
                          ? "wrong password for the secret key"
                          : "the secret key is damaged");
    } else {
      key.emplace();
      std::memcpy(key->id.data(), file.keyId, key->id.size());
      std::memcpy(key->key.data(), file.secretKey, key->key.size());
    }
  }
  sodium_memzero(&file, sizeof file);
  return key;
}

std::pair<SecretKey, PublicKey> makeKeyPair() {
  sodiumReady();
  std::pair<SecretKey, PublicKey> pair;
  randombytes_buf(pair.first.id.data(), pair.first.id.size());
  pair.second.id = pair.first.id;
  crypto_sign_keypair(pair.second.key.data(), pair.first.key.data());
  return pair;
}

std::string writePublicKey(const PublicKey& key) {
  sodiumReady();
  unsigned char bytes[kPublicKeyBytes];
  std::memcpy(bytes, kLegacyAlgorithm, 2);
  std::memcpy(bytes + 2, key.id.data(), key.id.size());
  std::memcpy(bytes + 10, key.key.data(), key.key.size());
  return std::string(kUntrustedPrefix) + "minisign public key " +
         keyIdText(key.id) + "\n" + base64(bytes, sizeof bytes) + "\n";
}

std::string writeSecretKey(const SecretKey& key,
                           std::string_view untrustedComment,
                           std::string_view password) {
  sodiumReady();
  SecretKeyFile file;
  std::memset(&file, 0, sizeof file);
  std::memcpy(file.signatureAlgorithm, kLegacyAlgorithm, 2);
  std::memcpy(file.checksumAlgorithm, kChecksumAlgorithm, 2);
  std::memcpy(file.keyId, key.id.data(), key.id.size());
  std::memcpy(file.secretKey, key.key.data(), key.key.size());
  keyChecksum(file, file.checksum);
  if (!password.empty()) {
    std::memcpy(file.kdfAlgorithm, kKdfScrypt, 2);
    randombytes_buf(file.salt, sizeof file.salt);
    putLittleEndian(crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_INTERACTIVE,
                    file.opsLimit);
    putLittleEndian(crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_INTERACTIVE,
                    file.memoryLimit);
    if (!applyPassword(&file, password)) {
      sodium_memzero(&file, sizeof file);
      return std::string();
    }
  }
  std::string text =
      std::string(kUntrustedPrefix) + oneLine(untrustedComment) + "\n" +
      base64(reinterpret_cast<const unsigned char*>(&file), sizeof file) + "\n";
  sodium_memzero(&file, sizeof file);
  return text;
}

std::string signDocument(std::string_view document,
                         const SecretKey& key,
                         std::string_view trustedComment,
                         std::string_view untrustedComment) {
  sodiumReady();
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest,
                     reinterpret_cast<const unsigned char*>(document.data()),
                     document.size(), nullptr, 0);
  unsigned char signature[kSignatureLineBytes];
  std::memcpy(signature, kHashedAlgorithm, 2);
  std::memcpy(signature + 2, key.id.data(), key.id.size());
  crypto_sign_detached(signature + 10, nullptr, digest, sizeof digest,
                       key.key.data());

  const std::string trusted = oneLine(trustedComment);
  std::string signedComment(reinterpret_cast<const char*>(signature + 10),
                            crypto_sign_BYTES);
  signedComment += trusted;
  unsigned char globalSignature[crypto_sign_BYTES];
  crypto_sign_detached(
      globalSignature, nullptr,
      reinterpret_cast<const unsigned char*>(signedComment.data()),
      signedComment.size(), key.key.data());

  return std::string(kUntrustedPrefix) + oneLine(untrustedComment) + "\n" +
         base64(signature, sizeof signature) + "\n" +
         std::string(kTrustedPrefix) + trusted + "\n" +
         base64(globalSignature, sizeof globalSignature) + "\n";
}

std::string signDocument(std::string_view document,
                         const SecretKey& key,
                         const TrustedComment& comment,
                         std::string_view untrustedComment) {
  return signDocument(document, key, writeTrustedComment(comment),
                      untrustedComment);
}

}  // namespace korvel
