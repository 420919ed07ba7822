#include "download/signing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "deploy_test_util.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// The repository's test key pair (copied beside the test executable) and a
// document that the minisign tool signed with it, in its default prehashed
// form and in its legacy form (-l).
std::string fixture(const std::string& name) {
  return test::readFile(fs::path(test::fixturePath(name)));
}
const char kTestKeyId[] = "3F5AD1E288A18431";

PublicKey testPublicKey() {
  std::string error;
  std::optional<PublicKey> key =
      readPublicKey(fixture("local-signing.pub"), &error);
  EXPECT_TRUE(key) << error;
  return key.value_or(PublicKey());
}

SecretKey testSecretKey() {
  std::string error;
  std::optional<SecretKey> key =
      readSecretKey(fixture("local-signing.key"), "", &error);
  EXPECT_TRUE(key) << error;
  return key.value_or(SecretKey());
}

TEST(Sha256Test, MatchesTheStandardsTestVectors) {
  EXPECT_EQ(sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(
      sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
      "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A package arrives in pieces of any size (ranges, network reads); the
// digest must be that of the whole, and a finished computation starts again.
TEST(Sha256Test, PiecesGiveTheDigestOfTheWholeAndFinishStartsAgain) {
  const std::string bytes = test::fixtureBytes(200000, 7);
  Sha256 sha;
  size_t at = 0;
  for (size_t piece = 1; at < bytes.size(); piece = piece * 3 + 1) {
    const size_t size = std::min(piece, bytes.size() - at);
    sha.update(bytes.data() + at, size);
    at += size;
  }
  EXPECT_EQ(sha.finishHex(), sha256Hex(bytes));
  sha.update("abc", 3);
  EXPECT_EQ(sha.finishHex(), sha256Hex("abc"));
  EXPECT_TRUE(isSha256Hex(sha256Hex(bytes)));
  EXPECT_FALSE(isSha256Hex(
      "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
  EXPECT_FALSE(isSha256Hex(sha256Hex(bytes).substr(1)));
}

TEST(SigningKeyTest, ReadsTheKeyFilesOfTheMinisignTool) {
  const PublicKey publicKey = testPublicKey();
  EXPECT_EQ(keyIdText(publicKey.id), kTestKeyId);
  // The base64 line alone (as the build setting holds it) is the same key.
  const std::string pubText = fixture("local-signing.pub");
  const std::string line = pubText.substr(pubText.find('\n') + 1);
  std::optional<PublicKey> fromLine = readPublicKey(line, nullptr);
  ASSERT_TRUE(fromLine);
  EXPECT_EQ(fromLine->key, publicKey.key);

  // minisign writes an unencrypted secret key without a checksum.
  EXPECT_FALSE(isEncryptedSecretKey(fixture("local-signing.key")));
  const SecretKey secretKey = testSecretKey();
  EXPECT_EQ(secretKey.id, publicKey.id);
  // The public half of the secret key is the public key.
  EXPECT_TRUE(std::equal(publicKey.key.begin(), publicKey.key.end(),
                         secretKey.key.begin() + 32));

  // The build trusts the test key in the local profile.
  const std::vector<PublicKey> trusted = trustedPublicKeys();
  ASSERT_EQ(trusted.size(), 1u);
  EXPECT_EQ(trusted[0].key, publicKey.key);
}

TEST(SigningKeyTest, EncryptedSecretKeyNeedsItsPassword) {
  const auto [secretKey, publicKey] = makeKeyPair();
  const std::string encrypted = writeSecretKey(secretKey, "publisher", "pw 1");
  EXPECT_TRUE(isEncryptedSecretKey(encrypted));
  std::string error;
  std::optional<SecretKey> read = readSecretKey(encrypted, "pw 1", &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->id, secretKey.id);
  EXPECT_EQ(read->key, secretKey.key);
  EXPECT_FALSE(readSecretKey(encrypted, "pw 2", &error));
  EXPECT_EQ(error, "wrong password for the secret key");

  const std::string plain = writeSecretKey(secretKey, "test", "");
  EXPECT_FALSE(isEncryptedSecretKey(plain));
  read = readSecretKey(plain, "", &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->key, secretKey.key);
  std::optional<PublicKey> readPublic =
      readPublicKey(writePublicKey(publicKey), &error);
  ASSERT_TRUE(readPublic) << error;
  EXPECT_EQ(readPublic->key, publicKey.key);
}

TEST(SigningKeyTest, RefusesWhatIsNotAKey) {
  const std::string secret = writeSecretKey(makeKeyPair().first, "c", "");
  // The secret key's bytes with one of them changed: its checksum fails.
  std::string damaged = secret;
  const size_t keyByte = damaged.find('\n') + 1 + 100;
  damaged[keyByte] = damaged[keyByte] == 'A' ? 'B' : 'A';
  const struct {
    const char* name;
    std::string text;
    bool isPublic;
  } cases[] = {
      {"empty", "", true},
      {"a secret key as public key", secret, true},
      {"a public key as secret key", fixture("local-signing.pub"), false},
      {"a signature as public key", fixture("signed_by_minisign.xml.minisig"),
       true},
      {"base64 cut short", fixture("local-signing.pub").substr(0, 80), true},
      {"a comment without a key", "untrusted comment: x\n", true},
      {"three lines", "untrusted comment: x\n" + fixture("local-signing.pub"),
       true},
      {"a damaged secret key", damaged, false},
  };
  for (const auto& c : cases) {
    std::string error;
    if (c.isPublic)
      EXPECT_FALSE(readPublicKey(c.text, &error)) << c.name;
    else
      EXPECT_FALSE(readSecretKey(c.text, "", &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

TEST(TrustedCommentTest, ReadsExactlyOurForm) {
  const struct {
    const char* text;
    const char* kind;
    uint64_t serial;
    int64_t expires;
  } good[] = {
      {"korvel-manifest serial=0 expires=1970-01-01T00:00:00Z",
       "korvel-manifest", 0, 0},
      {"korvel-settings serial=18446744073709551615 "
       "expires=2000-02-29T12:34:56Z",
       "korvel-settings", UINT64_MAX, 951827696},
      {"korvel-manifest serial=1765000000 expires=9999-12-31T23:59:59Z",
       "korvel-manifest", 1765000000, 253402300799},
  };
  for (const auto& c : good) {
    std::optional<TrustedComment> comment = readTrustedComment(c.text);
    ASSERT_TRUE(comment) << c.text;
    EXPECT_EQ(comment->kind, c.kind);
    EXPECT_EQ(comment->serial, c.serial);
    EXPECT_EQ(comment->expires, c.expires);
    EXPECT_EQ(writeTrustedComment(*comment), c.text);
  }

  const char* const bad[] = {
      "",
      "korvel-manifest",
      "korvel-manifest serial=1",
      "korvel-manifest expires=2030-01-01T00:00:00Z serial=1",
      "korvel-manifest  serial=1 expires=2030-01-01T00:00:00Z",
      "korvel-manifest serial=1 expires=2030-01-01T00:00:00Z ",
      "Korvel-Manifest serial=1 expires=2030-01-01T00:00:00Z",
      "korvel-manifest serial= expires=2030-01-01T00:00:00Z",
      "korvel-manifest serial=-1 expires=2030-01-01T00:00:00Z",
      "korvel-manifest serial=01 expires=2030-01-01T00:00:00Z",
      "korvel-manifest serial=18446744073709551616 "
      "expires=2030-01-01T00:00:00Z",
      "korvel-manifest serial=1 expires=2030-01-01T00:00:00",
      "korvel-manifest serial=1 expires=2030-01-01 00:00:00Z",
      "korvel-manifest serial=1 expires=2030-1-01T00:00:00Z",
      "korvel-manifest serial=1 expires=2026-02-29T00:00:00Z",
      "korvel-manifest serial=1 expires=2030-04-31T00:00:00Z",
      "korvel-manifest serial=1 expires=2030-01-01T24:00:00Z",
      "korvel-manifest serial=1 expires=2030-01-01T00:60:00Z",
      "korvel-manifest serial=1 expires=1969-12-31T23:59:59Z",
  };
  for (const char* text : bad)
    EXPECT_FALSE(readTrustedComment(text)) << '"' << text << '"';
}

class SignatureTest : public testing::Test {
 protected:
  const std::string document_ = "<manifest><item><sha256>" +
                                sha256Hex("package") +
                                "</sha256></item></manifest>\n";
  const int64_t now_ = static_cast<int64_t>(std::time(nullptr));
  const SecretKey secretKey_ = testSecretKey();
  const std::vector<PublicKey> keys_ = {testPublicKey()};

  TrustedComment comment(const char* kind, int64_t expires) const {
    TrustedComment c;
    c.kind = kind;
    c.serial = 9;
    c.expires = expires;
    return c;
  }
  std::string sign(const TrustedComment& c) const {
    return signDocument(document_, secretKey_, c, "signature of the test");
  }
  std::string signedManifest() const {
    return sign(comment(kManifestSignatureKind, now_ + 3600));
  }
};

TEST_F(SignatureTest, EachFaultGivesItsFailure) {
  const auto another = makeKeyPair();
  // Another key that claims the trusted key's id.
  SecretKey forgedId = another.first;
  forgedId.id = secretKey_.id;
  auto replace = [](std::string text, const std::string& from,
                    const std::string& to) {
    const size_t at = text.find(from);
    return at == std::string::npos ? std::string()
                                   : text.replace(at, from.size(), to);
  };
  auto line = [](const std::string& text, int n) {
    size_t start = 0;
    for (int i = 0; i < n; ++i)
      start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
  };
  std::string changedDocument = document_;
  changedDocument[10] ^= 1;
  const std::string good = signedManifest();
  // The signed comment of a signature of another document, with a later
  // expiry: it must not carry over.
  const std::string later =
      signDocument("another document", secretKey_,
                   comment(kManifestSignatureKind, now_ + 7200), "x");
  // A base64 character of the signature line changed into one that is not.
  std::string garbled = good;
  garbled[good.find('\n') + 20] = '!';
  std::string crlf;
  for (char c : good)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

  const struct {
    const char* name;
    std::string document;
    std::string signature;
    SignatureFailure failure;
  } cases[] = {
      {"as signed", document_, good, SignatureFailure::kNone},
      {"with CRLF line ends", document_, crlf, SignatureFailure::kNone},
      {"a byte of the document changed", changedDocument, good,
       SignatureFailure::kBadSignature},
      {"another key", document_,
       signDocument(document_, another.first,
                    comment(kManifestSignatureKind, now_ + 3600), "x"),
       SignatureFailure::kUnknownKey},
      {"another key with the trusted key's id", document_,
       signDocument(document_, forgedId,
                    comment(kManifestSignatureKind, now_ + 3600), "x"),
       SignatureFailure::kBadSignature},
      {"the trusted comment changed after signing", document_,
       replace(good, "serial=9 ", "serial=99 "),
       SignatureFailure::kBadSignature},
      {"the signed comment of another signature", document_,
       replace(good, line(good, 2) + "\n" + line(good, 3),
               line(later, 2) + "\n" + line(later, 3)),
       SignatureFailure::kBadSignature},
      {"a settings signature", document_,
       sign(comment(kSettingsSignatureKind, now_ + 3600)),
       SignatureFailure::kWrongKind},
      {"expired this second", document_,
       sign(comment(kManifestSignatureKind, now_)), SignatureFailure::kExpired},
      {"expires next second", document_,
       sign(comment(kManifestSignatureKind, now_ + 1)),
       SignatureFailure::kNone},
      {"signed trusted comment not in our form", document_,
       signDocument(document_, secretKey_, "korvel-manifest serial=9", "x"),
       SignatureFailure::kMalformed},
      {"missing", document_, "", SignatureFailure::kMissing},
      {"cut after two lines", document_,
       good.substr(0, good.find('\n', good.find('\n') + 1) + 1),
       SignatureFailure::kMalformed},
      {"cut inside the last line", document_, good.substr(0, good.size() - 10),
       SignatureFailure::kMalformed},
      {"garbled base64", document_, garbled, SignatureFailure::kMalformed},
      {"a fifth line", document_, good + "more\n",
       SignatureFailure::kMalformed},
      {"no untrusted comment line", document_, good.substr(good.find('\n') + 1),
       SignatureFailure::kMalformed},
      {"a public key", document_, fixture("local-signing.pub"),
       SignatureFailure::kMalformed},
  };
  for (const auto& c : cases) {
    const SignatureCheck check = verifySignature(c.document, c.signature, keys_,
                                                 kManifestSignatureKind, now_);
    EXPECT_EQ(check.failure, c.failure)
        << c.name << ": " << failureText(check.failure);
  }
}

TEST_F(SignatureTest, AcceptedSignatureGivesItsCommentAndKey) {
  const SignatureCheck check = verifySignature(
      document_, signedManifest(), keys_, kManifestSignatureKind, now_);
  ASSERT_EQ(check.failure, SignatureFailure::kNone);
  EXPECT_EQ(check.comment.kind, kManifestSignatureKind);
  EXPECT_EQ(check.comment.serial, 9u);
  EXPECT_EQ(check.comment.expires, now_ + 3600);
  EXPECT_EQ(check.keyId, kTestKeyId);

  // While keys rotate, either of two trusted keys is accepted.
  const auto next = makeKeyPair();
  const std::vector<PublicKey> both = {next.second, keys_[0]};
  EXPECT_EQ(verifySignature(document_, signedManifest(), both,
                            kManifestSignatureKind, now_)
                .failure,
            SignatureFailure::kNone);
  EXPECT_EQ(
      verifySignature(
          document_,
          signDocument(document_, next.first,
                       comment(kManifestSignatureKind, now_ + 60), "next key"),
          both, kManifestSignatureKind, now_)
          .failure,
      SignatureFailure::kNone);
}

// Signatures that the minisign tool wrote with the test key, prehashed (its
// default) and legacy, are read; a changed document fails with both.
TEST_F(SignatureTest, ReadsSignaturesOfTheMinisignTool) {
  const std::string document = fixture("signed_by_minisign.xml");
  for (const char* name : {"signed_by_minisign.xml.minisig",
                           "signed_by_minisign.xml.legacy.minisig"}) {
    const std::string signature = fixture(name);
    SignatureCheck check = verifySignature(document, signature, keys_,
                                           kManifestSignatureKind, now_);
    EXPECT_EQ(check.failure, SignatureFailure::kNone) << name;
    EXPECT_EQ(check.comment.serial, 42u) << name;
    EXPECT_EQ(check.comment.expires, 4102444799) << name;
    check = verifySignature(document + " ", signature, keys_,
                            kManifestSignatureKind, now_);
    EXPECT_EQ(check.failure, SignatureFailure::kBadSignature) << name;
  }
}

}  // namespace
}  // namespace korvel
