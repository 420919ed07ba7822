// Signatures made with the local profile's test key pair
// (settings/local-signing.key and .pub), for tests that publish a manifest
// or settings document of their own: the installer of the local profile
// trusts that key, so what is signed here installs, and what a test then
// changes, or signs otherwise, shows how the installer refuses it.

#ifndef TESTS_SUPPORT_TEST_SIGNING_H_
#define TESTS_SUPPORT_TEST_SIGNING_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "download/signing.h"
#include "support/maker_server.h"

namespace korvel {
namespace test_support {

// How long a signature made here stays valid unless a test says otherwise.
inline constexpr int64_t kTestSignatureLifetime = 30 * 24 * 3600;

// The signed comment of a test signature.
struct SignatureTerms {
  std::string kind = kManifestSignatureKind;
  uint64_t serial = 0;  // 0: the current Unix time, as the packager's
  // Seconds from now until the signature expires (negative: it has).
  int64_t expiresIn = kTestSignatureLifetime;
};

// The local profile's test keys, read once from the source tree (a test
// fails when they cannot be read).
const SecretKey& testSecretKey();
const PublicKey& testPublicKey();

// The test secret key's file, as this program opens it.
std::string testSecretKeyPath();

// A key pair that no build trusts (tests/support/data/other-signing.*).
const SecretKey& otherSecretKey();

// A detached signature (the .minisig file's text) of `document` by `key`,
// the test key unless given.
std::string testSignature(std::string_view document,
                          const SignatureTerms& terms = SignatureTerms(),
                          const SecretKey* key = nullptr);

// Uploads `document` at `path` of `space`, and its test signature at
// `path` + ".minisig".
bool putSigned(const ServerSpace& space,
               const std::string& path,
               const std::string& document,
               const SignatureTerms& terms = SignatureTerms());

// The SHA-256 element of a hand-written manifest item for package `bytes`.
std::string sha256Element(std::string_view bytes);

}  // namespace test_support
}  // namespace korvel

#endif  // TESTS_SUPPORT_TEST_SIGNING_H_
