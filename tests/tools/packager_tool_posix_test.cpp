// korvel-packager on the command line, and the minisign tool (Debian's)
// checking what it signed and signing what it checks.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "deploy_test_util.h"
#include "download/signing.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Runs the shell command `command` with no terminal on its standard input;
// its exit status, and its output (both streams) in `output`.
int run(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " </dev/null 2>&1").c_str(), "r");
  if (pipe == nullptr)
    return -1;
  char buffer[4096];
  size_t n;
  output->clear();
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output->append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kTool = test::shellQuoted(KORVEL_PACKAGER_TOOL);
const std::string kMinisign = test::shellQuoted(KORVEL_MINISIGN);
const std::string kTestKey = KORVEL_TEST_SIGNING_KEY;
const std::string kTestPub = kTestKey.substr(0, kTestKey.size() - 4) + ".pub";

class PackagerToolTest : public testing::Test {
 protected:
  void SetUp() override {
    test::writeFile(product_.path() / "korvel.exe",
                    test::fixtureBytes(40000, 5));
    fs::create_directories(product_.path() / "data");
    test::writeFile(product_.path() / "data" / "readme.txt",
                    test::fixtureText());
  }

  std::string packCommand(const std::string& key) const {
    return kTool + " --product " + test::shellQuoted(product_.path().string()) +
           " --out " + test::shellQuoted(out_.path().string()) +
           " --base-url http://downloads.example/korvel/ --level 1" +
           (key.empty() ? std::string()
                        : " --sign-key " + test::shellQuoted(key));
  }
  std::string manifest() const {
    return test::shellQuoted((out_.path() / "korvel_manifest.xml").string());
  }
  std::string settings() const {
    return test::shellQuoted(
        (out_.path() / "data/setupconfig/setupdownload.config").string());
  }

  // The package named `name` in the tree (files/<sha256>/<name>); empty
  // when there is none or more than one.
  fs::path packageOf(const std::string& name) const {
    fs::path found;
    for (const fs::directory_entry& folder :
         fs::directory_iterator(out_.path() / "files")) {
      if (fs::exists(folder.path() / name)) {
        if (!found.empty())
          return fs::path();
        found = folder.path() / name;
      }
    }
    return found;
  }

  test::TempFolder product_;
  test::TempFolder out_;
  test::TempFolder keys_;
  std::string output_;
};

// What the tool signed with the repository's test key, minisign verifies
// with the test public key: the command a publisher would type.
TEST_F(PackagerToolTest, MinisignVerifiesWhatTheToolSigned) {
  ASSERT_EQ(run(packCommand(kTestKey), &output_), 0) << output_;
  EXPECT_NE(output_.find("signed with serial "), std::string::npos);
  for (const std::string& document : {manifest(), settings()}) {
    EXPECT_EQ(run(kMinisign + " -V -p " + test::shellQuoted(kTestPub) + " -m " +
                      document,
                  &output_),
              0)
        << output_;
  }
  EXPECT_NE(output_.find("Trusted comment: korvel-settings serial="),
            std::string::npos)
      << output_;
  EXPECT_EQ(run(kTool + " verify " + test::shellQuoted(out_.path().string()) +
                    " --pub " + test::shellQuoted(kTestPub),
                &output_),
            0)
      << output_;
}

// A publisher's encrypted key: its password from the environment; without
// it, or with a wrong one, nothing is published.
TEST_F(PackagerToolTest, EncryptedKeyTakesItsPasswordFromTheEnvironment) {
  const auto [secretKey, publicKey] = makeKeyPair();
  const std::string key = (keys_.path() / "publisher.key").string();
  const std::string pub = (keys_.path() / "publisher.pub").string();
  test::writeFile(key, writeSecretKey(secretKey, "publisher", "pass word"));
  test::writeFile(pub, writePublicKey(publicKey));

  EXPECT_EQ(run(packCommand(key), &output_), 1) << output_;
  EXPECT_NE(output_.find("KORVEL_SIGN_PASSWORD"), std::string::npos) << output_;
  EXPECT_EQ(run("KORVEL_SIGN_PASSWORD=wrong " + packCommand(key), &output_), 1)
      << output_;
  EXPECT_NE(output_.find("wrong password"), std::string::npos) << output_;
  EXPECT_FALSE(fs::exists(out_.path() / "korvel_manifest.xml"));

  ASSERT_EQ(
      run("KORVEL_SIGN_PASSWORD='pass word' " + packCommand(key), &output_), 0)
      << output_;
  EXPECT_EQ(
      run(kMinisign + " -V -p " + test::shellQuoted(pub) + " -m " + manifest(),
          &output_),
      0)
      << output_;
  // The test key is not the publisher's.
  EXPECT_EQ(run(kTool + " verify " + test::shellQuoted(out_.path().string()) +
                    " --pub " + test::shellQuoted(kTestPub),
                &output_),
            1)
      << output_;
}

TEST_F(PackagerToolTest, RefusesToPublishWithoutAKey) {
  EXPECT_EQ(run(packCommand(""), &output_), 2) << output_;
  EXPECT_NE(output_.find("no --sign-key"), std::string::npos) << output_;
  EXPECT_FALSE(fs::exists(out_.path() / "korvel_manifest.xml"));
  EXPECT_EQ(run(packCommand("") + " --unsigned", &output_), 0) << output_;
}

// A manifest that minisign signed (as a publisher may) passes the tool's
// check; a changed package and a later change of the manifest do not, a
// line each; signing again with the tool makes the tree right once more.
TEST_F(PackagerToolTest, VerifyAndSignWorkOnAPublishedTree) {
  ASSERT_EQ(run(packCommand(kTestKey), &output_), 0) << output_;
  const std::string verify = kTool + " verify " +
                             test::shellQuoted(out_.path().string()) +
                             " --pub " + test::shellQuoted(kTestPub);
  const std::string expires = utcTimeText(std::time(nullptr) + 86400);
  ASSERT_EQ(
      run(kMinisign + " -S -s " + test::shellQuoted(kTestKey) + " -m " +
              manifest() + " -t " +
              test::shellQuoted("korvel-manifest serial=99999999999 expires=" +
                                expires),
          &output_),
      0)
      << output_;
  EXPECT_EQ(run(verify, &output_), 0) << output_;

  const fs::path exe = packageOf("korvel.exe");
  ASSERT_FALSE(exe.empty());
  std::string bytes = test::readFile(exe);
  bytes[bytes.size() / 2] ^= 0x20;
  test::writeFile(exe, bytes);
  std::string manifestText =
      test::readFile(out_.path() / "korvel_manifest.xml");
  test::writeFile(out_.path() / "korvel_manifest.xml", manifestText + "\n");
  EXPECT_EQ(run(verify, &output_), 1) << output_;
  EXPECT_NE(output_.find("korvel_manifest.xml.minisig: signature does not "
                         "verify\n"),
            std::string::npos)
      << output_;
  EXPECT_NE(output_.find("korvel.exe: package SHA-256 "), std::string::npos)
      << output_;

  // Signing again keeps the serial from going back below minisign's.
  bytes[bytes.size() / 2] ^= 0x20;
  test::writeFile(exe, bytes);
  EXPECT_EQ(run(kTool + " sign " + test::shellQuoted(out_.path().string()) +
                    " --sign-key " + test::shellQuoted(kTestKey),
                &output_),
            1)
      << output_;
  EXPECT_NE(output_.find("lower than the published manifest's 99999999999"),
            std::string::npos)
      << output_;
  ASSERT_EQ(run(kTool + " sign " + test::shellQuoted(out_.path().string()) +
                    " --sign-key " + test::shellQuoted(kTestKey) +
                    " --serial 100000000000 --expires 90",
                &output_),
            0)
      << output_;
  EXPECT_NE(output_.find("signed with serial 100000000000, expires "),
            std::string::npos)
      << output_;
  EXPECT_EQ(run(verify, &output_), 0) << output_;
}

// prune on the command line: two publishes, the first's changed package
// removed with --keep 1, the tree still whole; a --keep below 1 is a usage
// error.
TEST_F(PackagerToolTest, PruneRemovesWhatTheLastManifestsDoNotName) {
  ASSERT_EQ(run(packCommand(kTestKey) + " --serial 1", &output_), 0) << output_;
  const fs::path first = packageOf("readme.txt");
  test::writeFile(product_.path() / "data" / "readme.txt", "changed");
  ASSERT_EQ(run(packCommand(kTestKey) + " --serial 2", &output_), 0) << output_;
  EXPECT_NE(output_.find("(1 added to the tree)"), std::string::npos)
      << output_;
  const std::string prune =
      kTool + " prune " + test::shellQuoted(out_.path().string());
  EXPECT_EQ(run(prune + " --keep 0", &output_), 2) << output_;
  EXPECT_EQ(run(prune, &output_), 2) << output_;
  EXPECT_EQ(run(prune + " --keep 2", &output_), 0) << output_;
  EXPECT_TRUE(fs::exists(first));
  EXPECT_EQ(run(prune + " --keep 1", &output_), 0) << output_;
  EXPECT_NE(output_.find("removed 1 packages ("), std::string::npos) << output_;
  EXPECT_NE(output_.find("and 1 manifests; 1 manifests kept"),
            std::string::npos)
      << output_;
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(run(kTool + " verify " + test::shellQuoted(out_.path().string()) +
                    " --pub " + test::shellQuoted(kTestPub),
                &output_),
            0)
      << output_;
}

}  // namespace
}  // namespace korvel
