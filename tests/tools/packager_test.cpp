#include "packager/packager.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "deploy_test_util.h"
#include "download/extract_7z.h"
#include "download/manifest.h"
#include "download/md5.h"
#include "download/safe_path.h"
#include "download/signing.h"
#include "platform/module.h"
#include "platform/native_path.h"
#include "platform/text_codec.h"
#include "support/maker_server.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::below;
using test::TempFolder;

// Ends in a slash although signedOptions() passes the address without one, so the expected
// addresses also show that the packager adds it.
const std::string kBase = "http://downloads.example/korvel/";

// The local profile's test key pair, which the installer of the tests
// trusts.
std::string testKeyText(const char* extension) {
  std::string path = test_support::nativePath(KORVEL_TEST_SIGNING_KEY);
  // Swaps the last four characters, so the configured path must end in a four-character extension:
  // "test.key" with ".pub" becomes "test.pub".
  path.replace(path.size() - 4, 4, extension);
  return test::readFile(fs::u8path(path));
}
SecretKey testSecretKey() {
  std::string error;
  // A failure is reported with EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that
  // returns a value; the test then goes on with a default key.
  std::optional<SecretKey> key = readSecretKey(testKeyText(".key"), "", &error);
  EXPECT_TRUE(key) << error;
  return key.value_or(SecretKey());
}
PublicKey testPublicKey() {
  std::string error;
  std::optional<PublicKey> key = readPublicKey(testKeyText(".pub"), &error);
  EXPECT_TRUE(key) << error;
  return key.value_or(PublicKey());
}

class PackagerTest : public testing::Test {
 protected:
  // Takes the name as wide text, so a test can use characters that the installer's code page
  // lacks, and creates the parent folders that the name needs.
  void add(const std::wstring& relative, const std::string& contents) {
    fs::path path =
        product_.path() / fs::u8path(platform::wideToUtf8(relative));
    fs::create_directories(path.parent_path());
    test::writeFile(path, contents);
  }

  // The default limit is 2 GiB - 1, the largest signed 32-bit value. A smaller one lets a test
  // exceed the limit with small files.
  packager::Outcome pack(int64_t limit = 2147483647) {
    packager::Options options = signedOptions();
    options.totalLimit = limit;
    return packager::package(options);
  }

  // The thread count and the chunked flag are read back from the settings file in
  // WritesPackagesManifestAndSettings, which expects 3 and false, so change them together.
  packager::Options signedOptions() const {
    packager::Options options;
    options.productFolder = product_.path();
    options.outputFolder = out_.path();
    options.baseAddress = "http://downloads.example/korvel";
    options.threadCount = 3;
    options.chunked = false;
    options.level = 1;
    options.jobs = 2;
    options.signingKey = testSecretKey();
    return options;
  }

  fs::path manifestPath() const { return out_.path() / "korvel_manifest.xml"; }

  // The package that a publish wrote for the product's file `file`.
  fs::path packageFile(const packager::Outcome& outcome,
                       const std::string& file) const {
    for (const packager::PublishedPackage& package : outcome.packages) {
      if (package.file == file)
        return inTree(package.package);
    }
    ADD_FAILURE() << "no package of " << file;
    return fs::path();
  }

  // A path of the output by its '/'-joined code-page bytes.
  fs::path inTree(const std::string& relative) const {
    fs::path path = out_.path();
    std::string::size_type from = 0;
    for (;;) {
      const std::string::size_type slash = relative.find('/', from);
      path /=
          fs::path(platform::bytesAsName(relative.substr(from, slash - from)));
      if (slash == std::string::npos)
        return path;
      from = slash + 1;
    }
  }

  // The file of the output that the address `url` below kBase names, its
  // escapes undone as a static server undoes them.
  fs::path packageOfAddress(const std::string& url) const {
    EXPECT_EQ(0u, url.find(kBase)) << url;
    std::string bytes;
    for (size_t i = kBase.size(); i < url.size(); ++i) {
      if (url[i] == '%' && i + 2 < url.size()) {
        bytes +=
            static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        bytes += url[i];
      }
    }
    return inTree(bytes);
  }

  // Every file of the output, '/'-joined code-page bytes, with its bytes.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> files;
    for (fs::recursive_directory_iterator it(out_.path()), end; it != end;
         ++it) {
      if (it->is_regular_file()) {
        files[platform::nameAsBytes(
            fs::relative(it->path(), out_.path())
                .generic_string<fs::path::value_type>())] =
            test::readFile(it->path());
      }
    }
    return files;
  }

  TempFolder product_;
  TempFolder out_;
};

TEST_F(PackagerTest, WritesPackagesManifestAndSettings) {
  const std::wstring chinese = L"\u79d1\u5c14";  // held by code page 936
  add(L"korvel.exe", test::fixtureBytes(50000, 1));
  add(L"bin/" + chinese + L"/readme.txt", test::fixtureText());
  add(L"data/empty.dat", "");

  packager::Outcome outcome = pack();
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(3, outcome.files);
  EXPECT_EQ(static_cast<int64_t>(50000 + test::fixtureText().size()),
            outcome.productBytes);

  // The manifest reads back as the installer reads it, in path order.
  Manifest manifest;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(readManifest(test::readFile(manifestPath()), &manifest));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  ASSERT_EQ(3u, manifest.records.size());
  const std::string sep(1, platform::kPathSeparator);
  const std::string ansiChinese = platform::wideToAnsi(chinese);
  const struct {
    std::string relativePath;
    std::string file;  // as the outcome names it
    std::wstring name;
    std::string contents;
  } expected[] = {
      {"korvel.exe", "korvel.exe", L"korvel.exe", test::fixtureBytes(50000, 1)},
      {"bin" + sep + ansiChinese + sep + "readme.txt",
       platform::wideToUtf8(L"bin/" + chinese + L"/readme.txt"), L"readme.txt",
       test::fixtureText()},
      {"data" + sep + "empty.dat", "data/empty.dat", L"empty.dat", ""},
  };
  ASSERT_EQ(3u, outcome.packages.size());
  int64_t total = 0;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].relativePath);
    const ManifestRecord& record = manifest.records[i];
    EXPECT_EQ(expected[i].relativePath, record.relativePath);
    EXPECT_EQ(md5Of(expected[i].contents), record.md5);
    // Each package lies in a folder named by its SHA-256, which ends its
    // address: the address names the bytes.
    EXPECT_EQ(kBase + "files/" + record.sha256 + "/", record.address);
    const packager::PublishedPackage& published = outcome.packages[i];
    EXPECT_EQ(expected[i].file, published.file);
    EXPECT_EQ(
        "files/" + record.sha256 + "/" + platform::wideToAnsi(expected[i].name),
        published.package);
    EXPECT_TRUE(published.added);
    const fs::path package = packageFile(outcome, expected[i].file);
    ASSERT_TRUE(fs::is_regular_file(package));
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(package)), record.size);
    EXPECT_EQ(sha256Hex(test::readFile(package)), record.sha256);
    total += record.size;

    // Each package holds the file alone, at its root, as <name>.tmp.
    TempFolder unpacked;
    const std::string bytes = test::readFile(package);
    std::vector<std::wstring> written;
    testing::internal::CaptureStdout();
    int result =
        extract_7z(reinterpret_cast<const uint8_t*>(bytes.data()),
                   static_cast<int32_t>(bytes.size()), unpacked.wide().c_str(),
                   [&](const wchar_t* path, int) {
                     written.push_back(path);
                     return 0;
                   });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, result);
    ASSERT_EQ(1u, written.size());
    EXPECT_EQ(
        expected[i].contents,
        test::readFile(below(unpacked.wide(), expected[i].name + L".tmp")));
  }
  EXPECT_EQ(total, outcome.packageBytes);
  EXPECT_EQ(total, manifest.totalBytes);
  EXPECT_EQ((std::set<std::string>{"bin" + sep + ansiChinese, "data"}),
            manifest.folders);

  DownloadSettings settings = readDownloadSettings(test::readFile(
      out_.path() / "data" / "setupconfig" / "setupdownload.config"));
  EXPECT_EQ(3, settings.maxThreads);
  EXPECT_FALSE(settings.chunked);
}

TEST_F(PackagerTest, RefusesWhatTheInstallerCannotTakeAndWritesNoManifest) {
  const struct {
    const char* name;
    std::wstring file;
    int64_t limit;
    const char* message;
    // Only a POSIX file system holds such a name (on Windows a backslash
    // is a separator, and the other names are devices, shortened or one).
    bool posixOnly;
  } cases[] = {
      {"total past the limit", L"big.pak", 99999, "allow at most 99999 bytes",
       false},
      {"outside the code page", L"smile\U0001F600/a.txt", 2147483647,
       "cannot be written in the installer's code page", false},
      {"backslash in a name", L"a\\b.txt", 2147483647,
       "would not place it where it is", true},
      {"device name", L"bin/CON.txt", 2147483647,
       "would not place it where it is", true},
      {"trailing dot", L"name.", 2147483647, "would not place it where it is",
       true},
      {"two names of one file", L"OK.TXT", 2147483647,
       "ok.txt: Windows takes it for OK.TXT, one file", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.posixOnly && platform::kPathSeparator == '\\')
      continue;
    fs::remove_all(product_.path());
    fs::create_directories(product_.path());
    add(L"ok.txt", "fine");
    add(c.file, std::string(100000, 'x'));
    packager::Outcome outcome = pack(c.limit);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(std::string::npos, outcome.error.find(c.message))
        << outcome.error;
    EXPECT_FALSE(fs::exists(manifestPath()));
    EXPECT_FALSE(fs::exists(out_.path() / "files"));
  }
}

// Names that an address cannot carry raw are published: the address the
// installer builds for each item, decoded as a static server decodes it,
// names the package in the output folder.
TEST_F(PackagerTest, NamesThatAnAddressMustEncodeArePublished) {
  const std::wstring names[] = {L"core lib.dll", L"readme \u8bf4\u660e.txt",
                                L"\u6570\u636e/\u8d44\u6e90.dat",
                                L"100% #1&+.txt"};
  for (const std::wstring& name : names)
    add(name, platform::wideToUtf8(name));
  packager::Outcome outcome = pack();
  ASSERT_TRUE(outcome.ok) << outcome.error;
  Manifest manifest;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(readManifest(test::readFile(manifestPath()), &manifest));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(4u, manifest.records.size());
  for (const ManifestRecord& record : manifest.records) {
    const std::string url = makeDownloadEntry(record).url;
    SCOPED_TRACE(url);
    ASSERT_EQ(0u, url.find(kBase));
    ASSERT_EQ(std::string::npos, url.find_first_of(" #?", kBase.size()));
    const fs::path package = packageOfAddress(url);
    EXPECT_TRUE(fs::is_regular_file(package));
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(package)), record.size);
  }
}

TEST_F(PackagerTest, RefusesAProductOfTwoGigabytes) {
  add(L"ok.txt", "fine");
  // A sparse file: the size is refused before any byte is read.
  fs::path big = product_.path() / "big.pak";
  test::writeFile(big, "");
  // ok.txt has 4 bytes, so both files total 2147483648, one byte more than the limit allows.
  // resize_file() needs an existing file, hence the empty one written first.
  fs::resize_file(big, 2147483648LL - 4);
  packager::Outcome outcome = pack();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(
      "the product's files total 2147483648 bytes; the download manifest's "
      "32-bit sizes allow at most 2147483647 bytes (2 GiB - 1) in all",
      outcome.error);
  EXPECT_FALSE(fs::exists(manifestPath()));
}

// A second publish into the tree only adds: every file of the first stays
// with its bytes (an install of the first manifest goes on fetching them),
// a package that did not change is not written again, and both manifests
// are kept.
TEST_F(PackagerTest, ASecondPublishOnlyAdds) {
  add(L"a.txt", "first");
  add(L"same.txt", test::fixtureBytes(20000, 4));
  add(L"old.txt", "gone later");
  packager::Options options = signedOptions();
  options.serial = 10;
  const packager::Outcome first = packager::package(options);
  ASSERT_TRUE(first.ok) << first.error;
  const std::map<std::string, std::string> before = tree();

  add(L"a.txt", "second");
  fs::remove(product_.path() / "old.txt");
  add(L"new.txt", "new");
  options.serial = 11;
  const packager::Outcome second = packager::package(options);
  ASSERT_TRUE(second.ok) << second.error;
  const std::map<std::string, std::string> after = tree();
  for (const auto& [path, bytes] : before) {
    if (path == "korvel_manifest.xml" ||
        path == "data/setupconfig/setupdownload.config.minisig" ||
        path == "korvel_manifest.xml.minisig") {
      continue;  // the live documents are the new publish's
    }
    ASSERT_EQ(after.count(path), 1u) << path;
    EXPECT_EQ(after.at(path), bytes) << path;
  }

  ASSERT_EQ(second.packages.size(), 3u);
  const std::map<std::string, bool> added = {
      {"a.txt", true}, {"new.txt", true}, {"same.txt", false}};
  for (const packager::PublishedPackage& package : second.packages)
    EXPECT_EQ(package.added, added.at(package.file)) << package.file;
  EXPECT_EQ(second.packages[2].package, first.packages[2].package);
  EXPECT_NE(second.packages[0].package, first.packages[0].package);
  // Five packages: a.txt twice, old.txt, same.txt and new.txt.
  size_t packages = 0;
  for (const auto& entry : after)
    packages += entry.first.compare(0, 6, "files/") == 0 ? 1 : 0;
  EXPECT_EQ(packages, 5u);

  EXPECT_EQ(after.at("manifests/10.xml"), before.at("korvel_manifest.xml"));
  EXPECT_EQ(after.at("manifests/11.xml"), after.at("korvel_manifest.xml"));
  Manifest manifest;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(readManifest(after.at("korvel_manifest.xml"), &manifest));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(3u, manifest.records.size());
  EXPECT_EQ(packager::verifyPublished(out_.path(), {testPublicKey()},
                                      static_cast<int64_t>(std::time(nullptr))),
            std::vector<std::string>());
}

// Every package is in place before any document names it, and the
// manifest goes live last: at each file the publish puts in place, every
// package of the live manifest (the earlier one, until the last step) is
// there whole, and once the manifest is live the whole tree checks out.
// Each file appears under its final name in one step: nothing else is
// left beside them.
TEST_F(PackagerTest, PublishesPackagesFirstAndTheManifestLast) {
  add(L"a.txt", "first");
  add(L"data/b.bin", test::fixtureBytes(300000, 6));
  packager::Options options = signedOptions();
  options.serial = 20;
  ASSERT_TRUE(packager::package(options).ok);

  add(L"a.txt", "second");
  add(L"data/b.bin", test::fixtureBytes(300000, 7));
  add(L"data/c.txt", "c");
  options.serial = 21;
  std::vector<std::string> order;
  std::vector<std::string> problems;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  options.published = [&](const fs::path& path) {
    const std::string relative = platform::nameAsBytes(
        fs::relative(path, out_.path()).generic_string<fs::path::value_type>());
    order.push_back(relative);
    // The live manifest's packages, each whole.
    Manifest live;
    testing::internal::CaptureStdout();
    const bool read = readManifest(test::readFile(manifestPath()), &live);
    testing::internal::GetCapturedStdout();
    if (!read)
      problems.push_back(relative + ": the live manifest does not read");
    for (const ManifestRecord& record : live.records) {
      const std::string url = makeDownloadEntry(record).url;
      const fs::path package = packageOfAddress(url);
      if (!fs::is_regular_file(package) ||
          sha256Hex(test::readFile(package)) != record.sha256) {
        problems.push_back(relative + ": " + url + " is not in place");
      }
    }
    if (relative == "korvel_manifest.xml") {
      for (const std::string& problem :
           packager::verifyPublished(out_.path(), {testPublicKey()}, now))
        problems.push_back(relative + ": " + problem);
    }
  };
  const packager::Outcome outcome = packager::package(options);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(problems, std::vector<std::string>());

  // The two new packages (a.txt's and b.bin's; c.txt's too), then the kept
  // copy, the settings, their signature, the manifest's, the manifest.
  std::vector<std::string> expected;
  for (const packager::PublishedPackage& package : outcome.packages)
    expected.push_back(package.package);
  expected.insert(expected.end(),
                  {"manifests/21.xml", "data/setupconfig/setupdownload.config",
                   "data/setupconfig/setupdownload.config.minisig",
                   "korvel_manifest.xml.minisig", "korvel_manifest.xml"});
  EXPECT_EQ(order, expected);

  // Nothing but the two publishes' files: no temporary name, no folder of
  // the packing.
  std::set<std::string> left;
  for (const auto& entry : tree())
    left.insert(entry.first);
  // 5 packages, 2 kept manifests, the 4 documents.
  EXPECT_EQ(left.size(), 5u + 2u + 4u) << testing::PrintToString(left);
  for (fs::directory_iterator it(out_.path()), end; it != end; ++it)
    EXPECT_NE(it->path().filename().string()[0], '.') << it->path();
}

// A refused publish leaves the published tree as it was: the live
// manifest, its packages and signatures stay, and nothing of the refused
// one is left.
TEST_F(PackagerTest, ARefusedPublishLeavesThePublishedTreeAsItWas) {
  add(L"a.txt", "first");
  ASSERT_TRUE(pack().ok);
  const std::map<std::string, std::string> before = tree();
  add(L"a.txt", test::fixtureBytes(200000, 8));
  const packager::Outcome refused = pack(100000);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(tree(), before);
  for (fs::directory_iterator it(out_.path()), end; it != end; ++it)
    EXPECT_NE(it->path().filename().string()[0], '.') << it->path();
}

// prune keeps what the live manifest and the last N kept manifests name,
// and removes the rest: the older manifests' own packages, their folders
// and their kept copies; packages shared with a kept manifest stay.
TEST_F(PackagerTest, PruneKeepsThePackagesOfTheLastManifests) {
  packager::Options options = signedOptions();
  std::vector<packager::Outcome> publishes;
  add(L"shared.txt", "in every version");
  for (int version = 1; version <= 3; ++version) {
    add(L"v.txt", "version " + std::to_string(version));
    options.serial = 100 + version;
    publishes.push_back(packager::package(options));
    ASSERT_TRUE(publishes.back().ok) << publishes.back().error;
  }
  const fs::path foreign = out_.path() / "files" / "notes" / "readme.txt";
  fs::create_directories(foreign.parent_path());
  test::writeFile(foreign, "not a package folder: left alone");
  auto present = [&](const packager::Outcome& outcome) {
    return fs::exists(packageFile(outcome, "v.txt"));
  };

  EXPECT_FALSE(packager::prunePublished(out_.path(), 0).ok);
  const packager::PruneOutcome pruned =
      packager::prunePublished(out_.path(), 2);
  ASSERT_TRUE(pruned.ok) << pruned.error;
  EXPECT_EQ(pruned.packagesRemoved, 1);
  EXPECT_EQ(pruned.manifestsRemoved, 1);
  EXPECT_EQ(pruned.manifestsKept, 2);
  EXPECT_FALSE(present(publishes[0]));
  EXPECT_FALSE(fs::exists(packageFile(publishes[0], "v.txt").parent_path()));
  EXPECT_TRUE(present(publishes[1]));
  EXPECT_TRUE(present(publishes[2]));
  EXPECT_TRUE(fs::exists(packageFile(publishes[0], "shared.txt")));
  EXPECT_FALSE(fs::exists(out_.path() / "manifests" / "101.xml"));
  EXPECT_TRUE(fs::exists(out_.path() / "manifests" / "102.xml"));
  EXPECT_TRUE(fs::exists(foreign));
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  EXPECT_EQ(packager::verifyPublished(out_.path(), {testPublicKey()}, now),
            std::vector<std::string>());

  // A kept manifest that cannot be read: nothing is removed.
  test::writeFile(out_.path() / "manifests" / "103.xml", "<broken");
  const packager::PruneOutcome refused =
      packager::prunePublished(out_.path(), 1);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("103.xml"), std::string::npos) << refused.error;
  EXPECT_TRUE(present(publishes[1]));

  // Without kept manifests the live one still keeps its packages.
  fs::remove_all(out_.path() / "manifests");
  ASSERT_TRUE(packager::prunePublished(out_.path(), 1).ok);
  EXPECT_FALSE(present(publishes[1]));
  EXPECT_TRUE(present(publishes[2]));
  EXPECT_EQ(packager::verifyPublished(out_.path(), {testPublicKey()}, now),
            std::vector<std::string>());
}

// Both documents are signed with the key and the given serial and expiry;
// the tree passes the tool's own check (every package's size and SHA-256
// against the manifest, both signatures) as the installer will check it.
TEST_F(PackagerTest, SignsManifestAndSettingsAndPassesItsOwnCheck) {
  add(L"korvel.exe", test::fixtureBytes(70000, 3));
  add(L"data/readme.txt", test::fixtureText());
  packager::Options options = signedOptions();
  options.serial = 77;
  options.expiresDays = 10;
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const packager::Outcome outcome = packager::package(options);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.serial, 77u);
  EXPECT_GE(outcome.expires, before + 10 * 86400);
  EXPECT_LE(outcome.expires, before + 10 * 86400 + 60);

  const fs::path settings =
      out_.path() / "data" / "setupconfig" / "setupdownload.config";
  const struct {
    fs::path document;
    const char* kind;
  } documents[] = {{manifestPath(), kManifestSignatureKind},
                   {settings, kSettingsSignatureKind}};
  for (const auto& document : documents) {
    const SignatureCheck check =
        verifySignature(test::readFile(document.document),
                        test::readFile(document.document.string() + ".minisig"),
                        {testPublicKey()}, document.kind, before);
    EXPECT_EQ(check.failure, SignatureFailure::kNone)
        << document.kind << ": " << failureText(check.failure);
    EXPECT_EQ(check.comment.serial, 77u);
    EXPECT_EQ(check.comment.expires, outcome.expires);
  }
  // The SHA-256 of each package's bytes, as published.
  const std::string manifest = test::readFile(manifestPath());
  EXPECT_NE(manifest.find(
                "<sha256>" +
                sha256Hex(test::readFile(packageFile(outcome, "korvel.exe"))) +
                "</sha256>"),
            std::string::npos)
      << manifest;
  EXPECT_EQ(packager::verifyPublished(out_.path(), {testPublicKey()}, before),
            std::vector<std::string>());
}

TEST_F(PackagerTest, RefusesToPublishUnsignedUnlessAsked) {
  add(L"a.txt", "a");
  packager::Options options = signedOptions();
  // With no key and no leave to go without one, packing has to fail before a manifest appears.
  options.signingKey.reset();
  packager::Outcome outcome = packager::package(options);
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.error.find("no signing key"), std::string::npos);
  EXPECT_FALSE(fs::exists(manifestPath()));

  // The same options now succeed, so the missing permission was the only obstacle.
  options.writeUnsigned = true;
  outcome = packager::package(options);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_TRUE(fs::exists(manifestPath()));
  EXPECT_FALSE(fs::exists(manifestPath().string() + ".minisig"));
  // Publishing without signatures is allowed, but the check still reports both documents, the
  // manifest first.
  const std::vector<std::string> problems =
      packager::verifyPublished(out_.path(), {testPublicKey()}, 0);
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "korvel_manifest.xml.minisig: signature missing",
                          "data/setupconfig/setupdownload.config.minisig: "
                          "signature missing"}));
}

// Each fault of a published tree is named by the check, one line each.
TEST_F(PackagerTest, CheckNamesEachFaultOfAPublishedTree) {
  add(L"korvel.exe", test::fixtureBytes(70000, 3));
  add(L"data/readme.txt", test::fixtureText());
  const packager::Outcome outcome = pack();
  ASSERT_TRUE(outcome.ok) << outcome.error;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const fs::path exe = packageFile(outcome, "korvel.exe");
  const fs::path settings =
      out_.path() / "data" / "setupconfig" / "setupdownload.config";
  auto flipLastByte = [](const fs::path& path) {
    std::string bytes = test::readFile(path);
    bytes.back() ^= 1;
    test::writeFile(path, bytes);
  };
  const auto another = makeKeyPair();

  const struct {
    const char* name;
    std::function<void(const fs::path& tree)> fault;
    std::vector<PublicKey> keys;
    int64_t now;
    std::string problem;
  } cases[] = {
      {"a package with other bytes of the same size",
       [&](const fs::path&) { flipLastByte(exe); },
       {testPublicKey()},
       now,
       "korvel.exe: package SHA-256 "},
      {"a package cut short",
       [&](const fs::path&) { fs::resize_file(exe, fs::file_size(exe) - 1); },
       {testPublicKey()},
       now,
       "korvel.exe: package of "},
      {"a package missing",
       [&](const fs::path&) { fs::remove(exe); },
       {testPublicKey()},
       now,
       "korvel.exe: package missing"},
      {"a byte of the manifest changed after signing",
       [&](const fs::path&) {
         std::string text = test::readFile(manifestPath());
         text.replace(text.find("<size>"), 6, "<size> ");
         test::writeFile(manifestPath(), text);
       },
       {testPublicKey()},
       now,
       "korvel_manifest.xml.minisig: signature does not verify"},
      {"the settings' signature removed",
       [&](const fs::path&) { fs::remove(settings.string() + ".minisig"); },
       {testPublicKey()},
       now,
       "data/setupconfig/setupdownload.config.minisig: signature missing"},
      {"an address that does not end in its package's folder",
       [&](const fs::path& tree) {
         std::string text = test::readFile(manifestPath());
         const std::string folder = "files/" + outcome.packages[0].sha256 + "/";
         text.replace(text.find(folder), folder.size(), "files/");
         test::writeFile(manifestPath(), text);
         ASSERT_TRUE(packager::signPublished(tree, testSecretKey(), 0, 30).ok);
       },
       {testPublicKey()},
       now,
       "korvel.exe: its address " + kBase + "files/ does not end in files/"},
      {"checked with another key",
       [](const fs::path&) {},
       {another.second},
       now,
       "korvel_manifest.xml.minisig: signed by an unknown key (key "},
      {"checked after the expiry",
       [](const fs::path&) {},
       {testPublicKey()},
       outcome.expires,
       "korvel_manifest.xml.minisig: signature expired ("},
  };
  ASSERT_EQ(packager::verifyPublished(out_.path(), {testPublicKey()}, now),
            std::vector<std::string>());
  // Copies go to folders that do not exist yet: MinGW's std::filesystem
  // takes any two existing folders of one drive for the same one (its
  // stat has no inode numbers) and refuses to copy between them.
  const TempFolder saving;
  const fs::path saved = saving.path() / "tree";
  fs::copy(out_.path(), saved, fs::copy_options::recursive);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out_.path());
    fs::copy(saved, out_.path(), fs::copy_options::recursive);
    c.fault(out_.path());
    const std::vector<std::string> problems =
        packager::verifyPublished(out_.path(), c.keys, c.now);
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems[0].compare(0, c.problem.size(), c.problem), 0)
        << problems[0];
  }
}

// Signing a published tree again extends its expiry; its serial never goes
// below the published one, neither by signing again nor by packing again.
TEST_F(PackagerTest, SigningAgainExtendsTheExpiryAndKeepsTheSerialGrowing) {
  add(L"a.txt", "a");
  packager::Options options = signedOptions();
  options.serial = 5;
  options.expiresDays = 1;
  ASSERT_TRUE(packager::package(options).ok);
  // Two days are 172800 seconds, past the one-day expiry of the first signing but well within the
  // 60 days given below.
  const int64_t inTwoDays =
      static_cast<int64_t>(std::time(nullptr)) + 2 * 86400;
  ASSERT_FALSE(
      packager::verifyPublished(out_.path(), {testPublicKey()}, inTwoDays)
          .empty());

  // Asks for serial 4 where 5 is published, which must be refused although the key is the right
  // one.
  packager::Outcome outcome =
      packager::signPublished(out_.path(), testSecretKey(), 4, 60);
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.error.find("lower than the published manifest's 5"),
            std::string::npos)
      << outcome.error;
  options.serial = 4;
  outcome = packager::package(options);
  EXPECT_FALSE(outcome.ok);
  // The refused packing must leave the earlier manifest in place, as the signing below works on
  // that tree.
  EXPECT_TRUE(fs::exists(manifestPath()));

  // Serial 0 leaves the choice to the signing code. The check that failed for `inTwoDays` before
  // must now pass, which shows that the new expiry took effect.
  outcome = packager::signPublished(out_.path(), testSecretKey(), 0, 60);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_GT(outcome.serial, 5u);  // the current Unix time
  EXPECT_EQ(
      packager::verifyPublished(out_.path(), {testPublicKey()}, inTwoDays),
      std::vector<std::string>());
}

}  // namespace
}  // namespace korvel
