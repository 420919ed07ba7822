// What the installer trusts, end to end: only a manifest signed by the
// build's key, not expired and not older than the installed one, and only
// packages whose bytes are the published ones. Started as a child process
// against the local maker server, on Linux and under wine64, and judged by
// its exit code, its log, what it left behind and what the server was
// asked for.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "download/manifest.h"
#include "download/signing.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform_test_support.h"
#include "run_support.h"
#include "support/maker_server.h"
#include "support/sample_product.h"
#include "support/test_signing.h"

namespace korvel {
namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kInstallLimitMs = 90000;
constexpr char kManifestPath[] = "download/korvel_manifest.xml";
constexpr char kReadme[] = "data/readme.txt";
constexpr char kExe[] = "Korvel.exe";

class TrustRunTest : public RunTest {
 protected:
  // A silent run to its end, its log kept; the exit code.
  int runSilent() {
    const platform::ProcessId id =
        startInstaller(installerProgram(), {"-slient", "-log", logPath()});
    test::ProcessGuard guard(id);
    EXPECT_NE(id, 0u);
    if (id == 0)
      return -1;
    const InstallerExit exit = waitForInstaller(id, kInstallLimitMs);
    EXPECT_TRUE(exit.ended) << "the installer did not end";
    return exit.code;
  }

  std::string logPath() const { return logs_.file("setup.log"); }
  // The log of the runs so far.
  std::string log() const { return readFile(logPath()); }

  // How many requests of the namespace's path start with `prefix`.
  size_t requestsOf(const std::string& prefix) const {
    size_t count = 0;
    for (const auto& record : maker_->fileRequests())
      count += record.path.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return count;
  }

  // The SHA-256 that `manifest` gives the package of the file `name`.
  static std::string publishedSha256(const std::string& manifest,
                                     const std::string& name) {
    const size_t item = manifest.find("<file>" + name + "</file>");
    const size_t item0 = manifest.rfind("<item>", item);
    const size_t at = manifest.find("<sha256>", item0);
    return at == std::string::npos ? std::string()
                                   : manifest.substr(at + 8, 64);
  }

  test::TempDir logs_{"korvel-trust-log"};
};

// The published manifest installs; the same manifest without a signature,
// changed after signing, signed by another key, expired, or older than
// the installed one ends the run with 9 before any package is asked for,
// and the log and the failure event say which check failed.
TEST_F(TrustRunTest, OnlyASignedCurrentManifestInstalls) {
  publishProduct();
  const std::string text = maker_->fetch(kManifestPath);
  ASSERT_NE(text.find("<sha256>"), std::string::npos) << text;
  std::string changed = text;
  changed[changed.find("readme.txt")] = 'R';
  const std::string signaturePath =
      std::string(kManifestPath) + kSignatureSuffix.str();
  test_support::SignatureTerms current;
  current.serial = 7;
  test_support::SignatureTerms expired = current;
  expired.expiresIn = -60;
  test_support::SignatureTerms older = current;
  older.serial = 6;

  struct Case {
    const char* name;
    std::string manifest;
    std::string signature;  // empty: the server has none
    int exitCode;
    std::string reason;  // of the refusal
  };
  const Case cases[] = {
      // Installs, and the install record keeps serial 7 for the rest.
      {"signed", text, test_support::testSignature(text, current), 0, ""},
      {"unsigned", text, "", 9, failureText(SignatureFailure::kMissing)},
      {"changed after signing", changed,
       test_support::testSignature(text, current), 9,
       failureText(SignatureFailure::kBadSignature)},
      {"signed by another key", text,
       test_support::testSignature(text, current,
                                   &test_support::otherSecretKey()),
       9, failureText(SignatureFailure::kUnknownKey)},
      {"expired", text, test_support::testSignature(text, expired), 9,
       failureText(SignatureFailure::kExpired)},
      {"older than the installed one", text,
       test_support::testSignature(text, older), 9, "serial goes back"},
  };
  const std::string dir = world_->installDir("korvel");
  world_->removeAfterwards("korvel", "Korvel");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    maker_->forgetReceived();
    ASSERT_TRUE(maker_->put(kManifestPath, c.manifest));
    ASSERT_TRUE(maker_->setStandingFault(
        signaturePath, c.signature.empty() ? "status:404" : ""));
    if (!c.signature.empty()) {
      ASSERT_TRUE(maker_->put(signaturePath, c.signature));
    }
    const size_t packagesBefore = requestsOf("download/files/");

    ASSERT_EQ(runSilent(), c.exitCode);
    expectProductFiles(dir);
    if (c.exitCode == 0) {
      const std::string record = readFile(dir + "install_record.json");
      EXPECT_NE(record.find("\"manifest_serial\" : 7"), std::string::npos)
          << record;
      continue;
    }
    EXPECT_EQ(requestsOf("download/files/"), packagesBefore);
    EXPECT_NE(log().find("download manager: status 9, the manifest is "
                         "refused: " +
                         c.reason + "\n"),
              std::string::npos)
        << log();
    std::vector<std::string> reasons;
    for (const AnalyticsEvent& event : maker_->events()) {
      EXPECT_NE(event.name, "installer_finish");
      if (event.name == "installer_fail") {
        EXPECT_EQ(event.properties["error_text"].asString(),
                  "install failed err:9");
        reasons.push_back(event.properties["trust_failure"].asString());
      }
    }
    EXPECT_EQ(reasons, std::vector<std::string>{c.reason});
  }
}

// A package replaced on the server by one of the same size and the same
// unpacked content but other bytes (the program packed again with another
// method, and padded) is refused by its SHA-256 before the 7z reader sees it,
// fetched once more, and fails the run with 2; the rest installs.
TEST_F(TrustRunTest, APackageThatIsNotThePublishedOneIsNeverUnpacked) {
  test_support::ProductToPublish stored;
  stored.folder = test_support::sampleProductFolder();
  stored.compression = "copy";
  std::string error;
  test_support::PublishedProduct published;
  ASSERT_TRUE(
      test_support::publishProduct(server(), stored, &error, &published))
      << error;
  const std::string exePackage = published.packages.at(kExe);
  const std::string original = maker_->fetch(exePackage);

  test_support::ServerSpace other;
  test_support::ProductToPublish packed = stored;
  packed.compression = "lzma2";
  test_support::PublishedProduct otherPublished;
  ASSERT_TRUE(
      test_support::publishProduct(other, packed, &error, &otherPublished))
      << error;
  std::string replacement;
  long status = 0;
  ASSERT_TRUE(test_support::plainGet(
      other.fileUrl(otherPublished.packages.at(kExe)), &replacement, &status));
  ASSERT_EQ(status, 200);
  ASSERT_LT(replacement.size(), original.size());
  ASSERT_NE(replacement, original.substr(0, replacement.size()));
  // Bytes after a 7z archive's end are not read: the same content.
  replacement.resize(original.size(), '\0');
  ASSERT_TRUE(maker_->put(exePackage, replacement));

  const std::string dir = world_->installDir("korvel");
  world_->removeAfterwards("korvel", "Korvel");
  const size_t fetchesBefore = requestsOf(exePackage);
  EXPECT_EQ(runSilent(), 2);
  expectProductFiles(dir, {"Korvel.exe"});
  EXPECT_FALSE(fs::exists(fs::u8path(dir + "Korvel.exe")));
  EXPECT_FALSE(fs::exists(fs::u8path(dir + "Korvel.exe.tmp")));
  EXPECT_EQ(requestsOf(exePackage), fetchesBefore + 2);
  const std::string text = log();
  EXPECT_NE(text.find(" package SHA-256 error " + sha256Hex(replacement) +
                      " - " + sha256Hex(original) + "\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("decompress 7z"), std::string::npos) << text;
  EXPECT_EQ(text.find("extract_7z failed"), std::string::npos) << text;
}

// A package kept in the cache by a run that failed, and damaged there
// before the next run, is refused by its SHA-256, fetched again and
// installed.
TEST_F(TrustRunTest, ADamagedCacheEntryIsFetchedAgainAndInstalls) {
  publishProduct();
  const std::string manifest = maker_->fetch(kManifestPath);
  const std::string exe = maker_->packagePath(kExe);
  ASSERT_TRUE(maker_->setStandingFault(exe, "status:404"));
  const std::string dir = world_->installDir("korvel");
  world_->removeAfterwards("korvel", "Korvel");
  ASSERT_EQ(runSilent(), 2);

  const fs::path kept = fs::u8path(world_->tempFolder()) / "KorvelSetup" /
                        "cache" /
                        (publishedSha256(manifest, "readme.txt") + ".pkg");
  ASSERT_TRUE(fs::is_regular_file(kept)) << kept.u8string();
  {
    std::fstream file(kept, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(fs::file_size(kept) / 2));
    file.put('\x5A');
  }
  ASSERT_TRUE(maker_->setStandingFault(exe, ""));
  // Not in place either, so that the next run needs its package.
  ASSERT_TRUE(fs::remove(fs::u8path(dir + "data/readme.txt")));
  const std::string readmePackage = maker_->packagePath(kReadme);
  const size_t readmeBefore = requestsOf(readmePackage);

  EXPECT_EQ(runSilent(), 0);
  expectProductFiles(dir);
  EXPECT_EQ(requestsOf(readmePackage), readmeBefore + 1);
  EXPECT_NE(log().find("readme.txt: the package's SHA-256 is not the "
                       "published one; fetching it again\n"),
            std::string::npos)
      << log();
  EXPECT_FALSE(fs::exists(kept.parent_path()));
}

// A publisher may sign with the minisign tool itself: a manifest signed by
// `minisign -S` with the test key and our trusted comment installs.
TEST_F(TrustRunTest, AManifestSignedWithMinisignInstalls) {
  if (platform::kPathSeparator == '\\')
    GTEST_SKIP() << "minisign runs on the build machine; Linux only";
  publishProduct();
  test::TempDir work("korvel-minisign");
  const std::string manifest = work.file("korvel_manifest.xml");
  {
    std::ofstream out(manifest, std::ios::binary);
    out << maker_->fetch(kManifestPath);
  }
  TrustedComment comment;
  comment.kind = kManifestSignatureKind;
  comment.serial = 3;
  comment.expires = static_cast<int64_t>(std::time(nullptr)) + 3600;
  const std::string command =
      "minisign -S -s '" + test_support::testSecretKeyPath() + "' -m '" +
      manifest + "' -t '" + writeTrustedComment(comment) +
      "' </dev/null >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_TRUE(maker_->put(std::string(kManifestPath) + kSignatureSuffix.str(),
                          readFile(manifest + ".minisig")));

  const std::string dir = world_->installDir("korvel");
  world_->removeAfterwards("korvel", "Korvel");
  EXPECT_EQ(runSilent(), 0);
  expectProductFiles(dir);
  EXPECT_NE(log().find("serial 3\n"), std::string::npos) << log();
}

}  // namespace
}  // namespace e2e
}  // namespace korvel
