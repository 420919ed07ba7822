// Signatures and digests that bind what the installer fetches to what the
// publisher published.
//
// The download manifest and the download settings each come with a detached
// Ed25519 signature in minisign's file format, so that a publisher can sign
// and check them with the minisign tool as well as with our packaging tool.
// A signature file has four lines:
//
//   untrusted comment: <free text, not signed>
//   base64("ED" | key id (8 bytes) | Ed25519 signature of BLAKE2b-512(doc))
//   trusted comment: <kind> serial=<decimal> expires=<YYYY-MM-DDTHH:MM:SSZ>
//   base64(Ed25519 signature of (the signature above | the trusted comment))
//
// The legacy algorithm "Ed" (the document itself signed, no prehash) is read
// too. The trusted comment says which document the signature is for, a
// serial that only grows from one publish to the next, and when the
// signature stops being accepted. Keys are minisign's public and secret key
// files. Every package is also named by the SHA-256 of its bytes.
//
// The cryptography is libsodium's; nothing here throws. What only the
// publisher's tools call (secret keys, key pairs, making signatures) is
// defined in signing_publisher.cpp, so that the installer, which only
// verifies, links none of it.

#ifndef DOWNLOAD_SIGNING_H_
#define DOWNLOAD_SIGNING_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel {

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// A SHA-256 computation over bytes given in pieces of any size.
class Sha256 {
 public:
  Sha256();

  // Adds `size` bytes.
  void update(const void* data, size_t size);

  // The digest of everything added, as 64 lower-case hexadecimal digits.
  // The computation starts again afterwards.
  std::string finishHex();

 private:
  // libsodium's crypto_hash_sha256_state, kept opaque so that this header
  // needs no libsodium header.
  alignas(16) unsigned char state_[128];
};

// True when `text` is 64 lower-case hexadecimal digits.
bool isSha256Hex(std::string_view text);

using KeyId = std::array<uint8_t, 8>;

// A minisign public key: its 8-byte id and the Ed25519 public key.
struct PublicKey {
  KeyId id{};
  std::array<uint8_t, 32> key{};
};

// A minisign secret key, decrypted: its id and the Ed25519 secret key (seed
// followed by the public key, as libsodium keeps it).
struct SecretKey {
  KeyId id{};
  std::array<uint8_t, 64> key{};
};

// The key id as minisign prints it: 16 upper-case hexadecimal digits of the
// id read as a little-endian number.
std::string keyIdText(const KeyId& id);

// Reads a public key: minisign's .pub file (an "untrusted comment:" line,
// then the base64 line) or the base64 line alone. nullopt, with `error` set
// when given, for anything else.
std::optional<PublicKey> readPublicKey(std::string_view text,
                                       std::string* error);

// True when `text` is a secret key file whose key is encrypted with a
// password (minisign's default); false for an unencrypted key and for text
// that is not a secret key file.
bool isEncryptedSecretKey(std::string_view text);

// Reads minisign's secret key file; `password` decrypts an encrypted key
// (scrypt, with the cost the file names) and is ignored for an unencrypted
// one. nullopt, with `error` set when given, when the file is not a secret
// key, names another algorithm, or the password is wrong (the key's
// checksum does not match).
std::optional<SecretKey> readSecretKey(std::string_view text,
                                       std::string_view password,
                                       std::string* error);

// A fresh random key pair.
std::pair<SecretKey, PublicKey> makeKeyPair();

// minisign's public key file for `key`.
std::string writePublicKey(const PublicKey& key);

// minisign's secret key file for `key` with `untrustedComment` on its first
// line; encrypted with `password` unless it is empty (at scrypt's
// interactive cost, which minisign reads as well).
std::string writeSecretKey(const SecretKey& key,
                           std::string_view untrustedComment,
                           std::string_view password);

// The trusted comment of our signatures:
//   "<kind> serial=<decimal> expires=<YYYY-MM-DDTHH:MM:SSZ>"
struct TrustedComment {
  std::string kind;
  uint64_t serial = 0;
  int64_t expires = 0;  // Unix seconds, UTC
};

// Reads a trusted comment in exactly that form: a kind of lower-case
// letters, digits and '-', single spaces, a decimal serial that fits 64
// bits without leading zeros, and a valid UTC time from 1970 to 9999. nullopt
// otherwise.
std::optional<TrustedComment> readTrustedComment(std::string_view text);

// Writes `comment` in that form (the time clamped to 1970..9999).
std::string writeTrustedComment(const TrustedComment& comment);

// A UTC time as "YYYY-MM-DDTHH:MM:SSZ", and back (nullopt when the text is
// not exactly in that form or names no valid time from 1970 to 9999).
std::string utcTimeText(int64_t unixSeconds);
std::optional<int64_t> readUtcTime(std::string_view text);

// The kinds of the two signed documents.
inline constexpr char kManifestSignatureKind[] = "korvel-manifest";
inline constexpr char kSettingsSignatureKind[] = "korvel-settings";

// Why a signature was refused.
enum class SignatureFailure {
  kNone,          // accepted
  kMissing,       // no signature file (an empty text)
  kMalformed,     // not a signature file, or its trusted comment unreadable
  kUnknownKey,    // signed by a key that is not trusted
  kBadSignature,  // the document or the trusted comment was changed
  kWrongKind,     // a signature of another kind of document
  kExpired,       // past the trusted comment's expiry
};

struct SignatureCheck {
  SignatureFailure failure = SignatureFailure::kMissing;
  // The trusted comment, once the signature over it is verified.
  TrustedComment comment;
  // The signing key's id (keyIdText), once the signature file is read.
  std::string keyId;
};

// A short text of `failure` for the log and the failure event
// ("signature missing", "signature expired", ...).
std::string failureText(SignatureFailure failure);

// Checks the signature file `signatureText` over `document` (the bytes as
// fetched) against `keys`: the file's form, its key id among `keys`, the
// signature of the document, the signature of the trusted comment, the
// comment's form, its kind against `kind` and its expiry against `now`
// (Unix seconds; expired when now >= expires). An empty text is kMissing.
SignatureCheck verifySignature(std::string_view document,
                               std::string_view signatureText,
                               const std::vector<PublicKey>& keys,
                               std::string_view kind,
                               int64_t now);

// A signature file (prehashed "ED") of `document` by `key`, with
// `trustedComment` signed and `untrustedComment` on the first line (line
// breaks in either become spaces).
std::string signDocument(std::string_view document,
                         const SecretKey& key,
                         std::string_view trustedComment,
                         std::string_view untrustedComment);

// The same with our trusted comment.
std::string signDocument(std::string_view document,
                         const SecretKey& key,
                         const TrustedComment& comment,
                         std::string_view untrustedComment);

// The public keys this build trusts (one, or two while keys rotate), from
// the settings profile. Never empty in a configured build.
std::vector<PublicKey> trustedPublicKeys();

}  // namespace korvel

#endif  // DOWNLOAD_SIGNING_H_
