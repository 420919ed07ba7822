#include "support/test_signing.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "download/manifest.h"
#include "platform/file_system.h"

namespace korvel {
namespace test_support {

namespace {

std::string readKeyFile(const char* path) {
  std::string text;
  EXPECT_TRUE(platform::readFile(nativePath(path), &text)) << path;
  return text;
}

// The unencrypted secret key in the file at `path`.
SecretKey secretKeyIn(const char* path) {
  std::string error;
  const std::optional<SecretKey> read =
      readSecretKey(readKeyFile(path), "", &error);
  EXPECT_TRUE(read.has_value()) << path << ": " << error;
  return read.value_or(SecretKey());
}

}  // namespace

const SecretKey& testSecretKey() {
  static const SecretKey key = secretKeyIn(KORVEL_TEST_SECRET_KEY);
  return key;
}

std::string testSecretKeyPath() {
  return nativePath(KORVEL_TEST_SECRET_KEY);
}

const SecretKey& otherSecretKey() {
  static const SecretKey key = secretKeyIn(KORVEL_OTHER_SECRET_KEY);
  return key;
}

const PublicKey& testPublicKey() {
  static const PublicKey key = [] {
    std::string error;
    const std::optional<PublicKey> read =
        readPublicKey(readKeyFile(KORVEL_TEST_PUBLIC_KEY), &error);
    EXPECT_TRUE(read.has_value()) << error;
    return read.value_or(PublicKey());
  }();
  return key;
}

std::string testSignature(std::string_view document,
                          const SignatureTerms& terms,
                          const SecretKey* key) {
  TrustedComment comment;
  comment.kind = terms.kind;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  comment.serial =
      terms.serial != 0 ? terms.serial : static_cast<uint64_t>(now);
  comment.expires = now + terms.expiresIn;
  return signDocument(document, key != nullptr ? *key : testSecretKey(),
                      comment, "signed by a test");
}

bool putSigned(const ServerSpace& space,
               const std::string& path,
               const std::string& document,
               const SignatureTerms& terms) {
  return space.put(path, document) && space.put(path + kSignatureSuffix.str(),
                                                testSignature(document, terms));
}

std::string sha256Element(std::string_view bytes) {
  const std::string name = kManifestSha256Element.str();
  return "<" + name + ">" + sha256Hex(bytes) + "</" + name + ">";
}

}  // namespace test_support
}  // namespace korvel
