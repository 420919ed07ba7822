// What the two halves of signing.h share: minisign's algorithm names,
// comment prefixes and line sizes, and the helpers that read its key and
// signature lines. signing.cpp holds what the installer needs (digests,
// public keys, verification) and these helpers; signing_publisher.cpp what
// only the publisher's tools need (key pairs, secret key files, making
// signatures). Kept apart so that the installer's link leaves the second
// half out: on 32-bit Windows every object it links stays whole. Included
// by those two files only.

#ifndef DOWNLOAD_SIGNING_INTERNAL_H_
#define DOWNLOAD_SIGNING_INTERNAL_H_

#include <sodium.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel {
namespace signing_internal {

// minisign's algorithm names and comment prefixes.
inline constexpr char kLegacyAlgorithm[] = "Ed";  // the document is signed
inline constexpr char kHashedAlgorithm[] = "ED";  // its BLAKE2b-512 is signed
inline constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
inline constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The decoded sizes of minisign's public key and signature lines.
inline constexpr size_t kPublicKeyBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
inline constexpr size_t kSignatureLineBytes = 2 + 8 + crypto_sign_BYTES;

// Initialises libsodium once; false when it cannot be used.
bool sodiumReady();

// Decodes padded standard base64 of exactly `size` bytes; nothing else.
bool decodeBase64(std::string_view text, unsigned char* out, size_t size);

// Sets `*error` to `text` when an error text is wanted.
void setError(std::string* error, const std::string& text);

// The base64 line of a key file: the line after the untrusted comment, or
// the only line. Empty when the text has another shape.
std::string_view keyLine(std::string_view text);

}  // namespace signing_internal
}  // namespace korvel

#endif  // DOWNLOAD_SIGNING_INTERNAL_H_
