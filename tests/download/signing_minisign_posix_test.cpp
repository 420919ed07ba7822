// The minisign tool (Debian's, run on the build machine) and our signatures
// read each other: a publisher may sign and check with either.

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "deploy_test_util.h"
#include "download/signing.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Runs minisign with `arguments` (already quoted), `input` on its standard
// input; its exit status, its output (both streams) in `output`.
int minisign(const std::string& arguments,
             const std::string& input,
             std::string* output) {
  const std::string command = "printf '%s' " + test::shellQuoted(input) +
                              " | " + KORVEL_MINISIGN + " " + arguments +
                              " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return -1;
  char buffer[4096];
  size_t n;
  output->clear();
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output->append(buffer, n);
  return pclose(pipe);
}

class MinisignTest : public testing::Test {
 protected:
  test::TempFolder folder_;
  const int64_t now_ = static_cast<int64_t>(std::time(nullptr));
  const std::string document_ = "<manifest>" + std::string(5000, 'x') + "\n";
  fs::path documentPath() const { return folder_.path() / "manifest.xml"; }
};

TEST_F(MinisignTest, VerifiesWhatWeSigned) {
  std::string error;
  const std::optional<SecretKey> key = readSecretKey(
      test::readFile(test::fixturePath("local-signing.key")), "", &error);
  ASSERT_TRUE(key) << error;
  TrustedComment comment;
  comment.kind = kManifestSignatureKind;
  comment.serial = 1765432100;
  comment.expires = now_ + 86400;
  test::writeFile(documentPath(), document_);
  test::writeFile(documentPath().string() + ".minisig",
                  signDocument(document_, *key, comment, "by the test"));

  std::string output;
  EXPECT_EQ(
      minisign("-V -p " +
                   test::shellQuoted(test::fixturePath("local-signing.pub")) +
                   " -m " + test::shellQuoted(documentPath().string()),
               "", &output),
      0)
      << output;
  EXPECT_NE(output.find("Trusted comment: " + writeTrustedComment(comment)),
            std::string::npos)
      << output;

  // A changed document fails minisign's check too.
  test::writeFile(documentPath(), document_ + " ");
  EXPECT_NE(
      minisign("-V -p " +
                   test::shellQuoted(test::fixturePath("local-signing.pub")) +
                   " -m " + test::shellQuoted(documentPath().string()),
               "", &output),
      0)
      << output;
}

// A key that we wrote encrypted signs in minisign with its password, and we
// verify what minisign signed: our key files are minisign's.
TEST_F(MinisignTest, SignsWithAKeyWeWroteEncrypted) {
  const auto [secretKey, publicKey] = makeKeyPair();
  const fs::path keyPath = folder_.path() / "publisher.key";
  test::writeFile(keyPath, writeSecretKey(secretKey, "publisher", "s3cret"));
  test::writeFile(documentPath(), document_);
  TrustedComment comment;
  comment.kind = kSettingsSignatureKind;
  comment.serial = 3;
  comment.expires = now_ + 600;
  std::string output;
  ASSERT_EQ(minisign("-S -s " + test::shellQuoted(keyPath.string()) + " -m " +
                         test::shellQuoted(documentPath().string()) + " -t " +
                         test::shellQuoted(writeTrustedComment(comment)),
                     "s3cret\n", &output),
            0)
      << output;
  const SignatureCheck check = verifySignature(
      document_, test::readFile(documentPath().string() + ".minisig"),
      {publicKey}, kSettingsSignatureKind, now_);
  EXPECT_EQ(check.failure, SignatureFailure::kNone)
      << failureText(check.failure);
  EXPECT_EQ(check.comment.serial, 3u);

  // Without the password minisign cannot sign.
  EXPECT_NE(minisign("-S -s " + test::shellQuoted(keyPath.string()) + " -m " +
                         test::shellQuoted(documentPath().string()),
                     "wrong\n", &output),
            0)
      << output;
}

}  // namespace
}  // namespace korvel
