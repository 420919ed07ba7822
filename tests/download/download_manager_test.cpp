#include "download/download_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/cancellation.h"
#include "common/text.h"
#include "deploy_test_util.h"
#include "download/extract_7z.h"
#include "download/md5.h"
#include "download/package_sources.h"
#include "packager/packager.h"
#include "platform/environment.h"
#include "platform/module.h"
#include "platform/native_path.h"
#include "platform/text_codec.h"
#include "support/maker_server.h"
#include "support/retry_waits.h"
#include "support/test_signing.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::below;
using test::TempFolder;
using Clock = std::chrono::steady_clock;

// Records the events the pipeline sends.
class RecordingEvents : public DeployEvents {
 public:
  void reportDownloadFailed(const std::string& fileName,
                            const std::string& from) override {
    failed.push_back(fileName);
    sources.push_back(from);
  }
  void reportDeployTimes(int downloadMs, int extractMs, int md5Ms) override {
    times.push_back({downloadMs, extractMs, md5Ms});
  }
  std::vector<std::string> failed;
  std::vector<std::string> sources;
  std::vector<std::vector<int>> times;
};

struct Status {
  int code;
  std::string path;
};

size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + 1))
    ++n;
  return n;
}

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// Each test publishes a product into its own space on the maker server, and
// every address of the local profile leads there.
class DownloadManagerTest : public test_support::MakerServerTest {
 protected:
  void SetUp() override {
    // The base class comes first, because the address below is made from its server(). Both
    // variables are set before a test body constructs its manager, and installDir_ is just worked
    // out here: the folder is left for the pipeline to create.
    MakerServerTest::SetUp();
    ASSERT_TRUE(CHttpClient::globalInit());
    platform::setEnvironmentVariable(
        "KORVEL_SERVER", server().base() + "/files/" + server().name());
    // A work folder (and package cache) of the test's own.
    platform::setEnvironmentVariable(
        platform::kPathSeparator == '\\' ? "TMP" : "TMPDIR", work_.ansi());
    installDir_ = install_.ansi() + platform::kPathSeparator +
                  platform::wideToAnsi(kInstallName);
  }

  // Packs `files` (path below the product, contents) with the packaging
  // tool and uploads the output.
  void publish(const std::vector<std::pair<std::wstring, std::string>>& files,
               int threads = 1,
               bool chunked = false,
               const std::string& compression = "lzma2") {
    TempFolder product;
    TempFolder out;
    for (const auto& file : files) {
      fs::path path = below(product.wide(), file.first);
      fs::create_directories(path.parent_path());
      test::writeFile(path, file.second);
    }
    packager::Options options;
    options.productFolder = product.path();
    options.outputFolder = out.path();
    options.baseAddress = server().fileUrl("download/");
    // The mirror is another space of the server under another name: a
    // server of its own to the installer.
    if (mirror_ != nullptr)
      options.mirrorAddresses = {
          test_support::viaLocalhost(mirror_->fileUrl("download/"))};
    options.threadCount = threads;
    options.chunked = chunked;
    options.compression = compression;
    options.level = 1;
    options.signingKey = readSecretKey(
        test::readFile(test::fixturePath("local-signing.key")), "", nullptr);
    packager::Outcome outcome = packager::package(options);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    packages_.clear();
    for (const packager::PublishedPackage& package : outcome.packages)
      packages_[package.file] = package.package;
    for (const auto& item : fs::recursive_directory_iterator(out.path())) {
      if (!item.is_regular_file())
        continue;
      const std::string relative =
          item.path().lexically_relative(out.path()).generic_u8string();
      ASSERT_TRUE(upload(relative, test::readFile(item.path())));
      if (mirror_ != nullptr && relative.compare(0, 6, "files/") == 0) {
        ASSERT_TRUE(
            mirror_->put("download/" + relative, test::readFile(item.path())));
      }
    }
    if (!keptOutput_.empty())
      fs::copy(out.path(), keptOutput_, fs::copy_options::recursive);
  }

  // Where the last publish put the package of the product's file `file`
  // ('/'-joined), below "download/": "files/<sha256>/<name>".
  std::string package(const std::string& file) const {
    const auto found = packages_.find(file);
    EXPECT_NE(found, packages_.end()) << file;
    return found != packages_.end() ? found->second : std::string();
  }

  // Replaces a file that publish() put there and leaves the manifest as it is, which is how a test
  // makes a package disagree with its published size or digest.
  bool upload(const std::string& relative, const std::string& bytes) {
    return server().put("download/" + relative, bytes);
  }

  // Uploads a manifest signed by the test key, as the publisher signs it.
  bool uploadManifest(const std::string& text) {
    return test_support::putSigned(
        server(), "download/" + kManifestLocalName.str(), text);
  }

  // Gives the text as the server holds it, for a test to edit and send back through
  // uploadManifest(), which signs the edited text anew.
  std::string manifest() {
    std::string body;
    long status = 0;
    test_support::plainGet(server().fileUrl("download/korvel_manifest.xml"),
                           &body, &status);
    return body;
  }

  // Runs the pipeline to its end on this thread.
  void run(CDownloadManager& manager) {
    // manager.run() blocks until the pipeline ends, on whichever thread calls this. Output is
    // captured just around it, so log_ changes only at the end, and a test that watches a run in
    // progress has to look at the manager's counters or the disk. A null path from the callback is
    // stored as an empty string.
    manager.setEvents(&events_);
    testing::internal::CaptureStdout();
    manager.run([this](int code, const char* path) {
      statuses_.push_back({code, path ? path : ""});
    });
    log_ = testing::internal::GetCapturedStdout();
  }

  std::string installed(const std::wstring& relative) {
    return test::readFile(below(installWide(), relative));
  }
  bool exists(const std::wstring& relative) {
    return fs::exists(below(installWide(), relative));
  }
  std::wstring installWide() { return install_.wide() + L"/" + kInstallName; }
  std::string target(const std::string& relative) {
    return installDir_ + platform::kPathSeparator + relative;
  }

  // The manifest's download entry of the file `relative` ('\\'-joined).
  DownloadEntry entryOf(const std::string& relative) {
    // Reads the manifest from the server at each call, so the entry reflects the edits made so
    // far. Its size and sha256 are those of the package, not of the unpacked file. No match is a
    // test failure but not a fatal one: the caller goes on with an empty entry.
    Manifest parsed;
    EXPECT_TRUE(readManifest(manifest(), &parsed));
    for (const ManifestRecord& record : parsed.records) {
      DownloadEntry entry = makeDownloadEntry(record);
      if (entry.relativePath == relative)
        return entry;
    }
    ADD_FAILURE() << "no item " << relative;
    return DownloadEntry();
  }

  // How many requests of the server's record so far name `piece`.
  size_t requestsOf(const std::string& piece) {
    size_t n = 0;
    for (const auto& request : server().requests())
      n += contains(request.path, piece) ? 1 : 0;
    return n;
  }

  // When set before publish(): the packages are also on this space, whose
  // address (by the name localhost) each item lists after the primary's;
  // and the packager's output is also copied into this folder.
  const test_support::ServerSpace* mirror_ = nullptr;
  fs::path keptOutput_;

  const std::wstring kInstallName = L"\u79d1\u5c14\u7ef4\u5c14";
  TempFolder work_;
  TempFolder install_;
  std::string installDir_;  // ANSI, below install_, not created yet
  RecordingEvents events_;
  std::vector<Status> statuses_;
  std::map<std::string, std::string> packages_;
  std::string log_;
};

const char kTimingLines[][40] = {"=================== download time ",
                                 "=================== extract_7z time ",
                                 "=================== md5 time "};

// No items is a finished run: status 1 with an empty path, each timing line once and one times
// event, but no install folder. Both counters are 0, so code that works out a share of
// totalBytes() must allow for a zero total.
TEST_F(DownloadManagerTest, AManifestWithoutItemsCreatesNothing) {
  ASSERT_TRUE(uploadManifest("<manifest>\n</manifest>\n"));
  CDownloadManager manager;
  manager.setInstallDir(installDir_.c_str());
  run(manager);

  ASSERT_EQ(1u, statuses_.size());
  EXPECT_EQ(1, statuses_[0].code);
  EXPECT_EQ("", statuses_[0].path);
  for (const char* line : kTimingLines)
    EXPECT_EQ(1u, count(log_, line)) << line << "\n" << log_;
  EXPECT_FALSE(fs::exists(below(installWide(), L"")));
  EXPECT_EQ(0, manager.totalBytes());
  EXPECT_EQ(0, manager.progressBytes());
  ASSERT_EQ(1u, events_.times.size());
}

TEST_F(DownloadManagerTest, InstallsAProductWithFourThreadsAndRanges) {
  // Stored without compression, the large file's package passes 16 MiB
  // and is fetched in ranges.
  const std::string large = test::fixtureBytes(17 * 1024 * 1024 + 5, 7);
  publish({{L"korvel.exe", test::fixtureBytes(70000, 1)},
           {L"bin/plugins/a.dll", test::fixtureBytes(3000, 2)},
           {L"bin/b.dll", test::fixtureText()},
           {L"data/large.pak", large},
           {L"data/empty.txt", ""}},
          4, true, "copy");
  CDownloadManager manager;
  manager.setInstallDir(installDir_.c_str());  // before run, as when silent
  run(manager);

  ASSERT_EQ(1u, statuses_.size());
  EXPECT_EQ(1, statuses_[0].code);
  EXPECT_EQ(test::fixtureBytes(70000, 1), installed(L"korvel.exe"));
  EXPECT_EQ(test::fixtureBytes(3000, 2), installed(L"bin/plugins/a.dll"));
  EXPECT_EQ(test::fixtureText(), installed(L"bin/b.dll"));
  EXPECT_TRUE(installed(L"data/large.pak") == large);
  EXPECT_TRUE(exists(L"data/empty.txt"));
  EXPECT_FALSE(exists(L"data/large.pak.tmp"));
  EXPECT_FALSE(contains(log_, "####")) << log_;
  EXPECT_GT(manager.totalBytes(), 17 * 1024 * 1024);
  // Both counters reach the total only when every file is in place: a package counts half its size
  // in progressBytes() when downloaded and the other half when deployed.
  EXPECT_EQ(manager.totalBytes(), manager.deployedBytes());
  EXPECT_EQ(manager.totalBytes(), manager.progressBytes());
  for (const char* line : kTimingLines)
    EXPECT_EQ(1u, count(log_, line)) << line;
  EXPECT_TRUE(events_.failed.empty());
  ASSERT_EQ(1u, events_.times.size());
  EXPECT_EQ(manager.downloadTimeMs(), events_.times[0][0]);

  // The settings were used: the large package came in 16 MiB ranges.
  int ranged = 0;
  for (const auto& request : server().requests()) {
    if (contains(request.path, "large.pak") && !request.range.empty())
      ++ranged;
  }
  // 17 MiB + 5 bytes stored as they are make 16777216 bytes for the first range and at least
  // 1048581 for the second, hence two requests.
  EXPECT_EQ(2, ranged);
}

TEST_F(DownloadManagerTest, AReinstallReplacesOnlyVerifiedFiles) {
  publish({{L"a.dll", "new a"}, {L"b.dll", "new b"}, {L"c.dll", "new c"}});
  // b's digest in upper case never matches.
  std::string text = manifest();
  const std::string digestB = md5Of("new b");
  std::string upper = digestB;
  for (char& c : upper)
    c = static_cast<char>(toupper(c));
  // The edited text is signed again below, so the manifest is trusted and the mismatch appears at
  // the check of the unpacked file. The comparison is case-sensitive: the same digest in capitals
  // counts as another one.
  text.replace(text.find(digestB), digestB.size(), upper);
  ASSERT_TRUE(uploadManifest(text));

  fs::create_directories(below(installWide(), L""));
  test::writeFile(below(installWide(), L"a.dll"), "old a");
  test::writeFile(below(installWide(), L"b.dll"), "old b");
  test::writeFile(below(installWide(), L"c.dll.tmp"), "stale temporary");
  // A read-only old file is replaced all the same.
  fs::permissions(
      below(installWide(), L"a.dll"),
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
      fs::perm_options::remove);
  CDownloadManager manager;
  manager.setInstallDir(installDir_.c_str());
  run(manager);

  EXPECT_EQ("new a", installed(L"a.dll"));
  EXPECT_EQ("old b", installed(L"b.dll"));  // kept: the new one failed
  EXPECT_EQ("new c", installed(L"c.dll"));
  EXPECT_FALSE(exists(L"b.dll.tmp"));
  EXPECT_FALSE(exists(L"c.dll.tmp"));
  // The log names the digest worked out from the file first and the manifest's second. No "not
  // fond" line follows, because the old b.dll still stands under that name; in a first install it
  // does follow.
  EXPECT_TRUE(contains(log_, "#### file " + target("b.dll") + " MD5 error " +
                                 digestB + " - " + upper + "\n"))
      << log_;
  EXPECT_FALSE(contains(log_, "not fond")) << log_;
  // b's package arrived, so its first half counts, but without its deployment the total is not
  // reached; the run still ends with status 1.
  EXPECT_LT(manager.progressBytes(), manager.totalBytes());
  EXPECT_EQ(1, statuses_.at(0).code);
}

TEST_F(DownloadManagerTest, AnUpperCaseDigestFailsAFirstInstall) {
  publish({{L"bin/a.dll", "contents of a"}});
  std::string text = manifest();
  const std::string digest = md5Of("contents of a");
  std::string upper = digest;
  for (char& c : upper)
    c = static_cast<char>(toupper(c));
  text.replace(text.find(digest), digest.size(), upper);
  ASSERT_TRUE(uploadManifest(text));

  CDownloadManager manager;
  manager.setInstallDir(installDir_.c_str());
  run(manager);

  const std::string a =
      target(std::string("bin") + platform::kPathSeparator + "a.dll");
  const std::string md5Line =
      "#### file " + a + " MD5 error " + digest + " - " + upper + "\n";
  const std::string missingLine = "#### file " + a + " not fond\n";
  ASSERT_TRUE(contains(log_, md5Line)) << log_;
  ASSERT_TRUE(contains(log_, missingLine)) << log_;
  // The mismatch is logged when the unpacked file is checked and the missing file afterwards, so
  // the order shows that the temporary file was dropped and not renamed.
  EXPECT_LT(log_.find(md5Line), log_.find(missingLine));
  EXPECT_FALSE(exists(L"bin/a.dll"));
  EXPECT_FALSE(exists(L"bin/a.dll.tmp"));
  EXPECT_EQ(0, manager.deployedBytes());
  // With one package, the download half is all that counts: a package of 200 bytes would leave
  // progressBytes() at 100 and deployedBytes() at 0.
  EXPECT_EQ(manager.totalBytes() / 2, manager.progressBytes());
  EXPECT_EQ(1, statuses_.at(0).code);
}

// A package whose bytes are not the published ones never reaches the 7z
// reader: it is fetched once more, and when it is still not the published
// one, the old file stays and the log says why.
TEST_F(DownloadManagerTest, APackageThatIsNotThePublishedOneKeepsTheOldFile) {
  publish({{L"a.dll", "new a"}, {L"b.dll", "new b"}});
  // The server answers for a.dll with an error page of exactly the
  // package's size, which passes the download's size test.
  std::string page = "<html><body>Service unavailable</body></html>";
  const std::string text = manifest();
  const size_t sizeAt = text.find("<size>") + 6;
  const int size = std::stoi(text.substr(sizeAt));
  page.resize(static_cast<size_t>(size), ' ');
  ASSERT_TRUE(upload(package("a.dll"), page));

  fs::create_directories(below(installWide(), L""));
  test::writeFile(below(installWide(), L"a.dll"), "old a");
  CDownloadManager manager;
  manager.setInstallDir(installDir_.c_str());
  run(manager);

  EXPECT_EQ("old a", installed(L"a.dll"));
  EXPECT_EQ("new b", installed(L"b.dll"));
  EXPECT_EQ(2u, requestsOf(package("a.dll")));
  EXPECT_TRUE(contains(log_, "file " + target("a.dll") +
                                 ": the package's SHA-256 is not the "
                                 "published one; fetching it again\n"))
      << log_;
  EXPECT_TRUE(contains(log_, "#### file " + target("a.dll") +
                                 " package SHA-256 error " + sha256Hex(page) +
                                 " - " + entryOf("a.dll").sha256 + "\n"))
      << log_;
  EXPECT_FALSE(contains(log_, "decompress 7z")) << log_;
  EXPECT_FALSE(contains(log_, "extract_7z failed")) << log_;
  EXPECT_FALSE(exists(L"a.dll.tmp"));
  EXPECT_LT(manager.progressBytes(), manager.totalBytes());
  EXPECT_FALSE(manager.everyFileInPlace());
}

TEST_F(DownloadManagerTest, AFailedDownloadIsReportedAndSkipped) {
  publish({{L"a.dll", "new a"}, {L"gone.dll", "never served"}});
  ASSERT_TRUE(upload(package("gone.dll"), "short"));  // wrong size

  CDownloadManager manager;
  manager.setInstallDir(installDir_.c_str());
  run(manager);

  EXPECT_EQ("new a", installed(L"a.dll"));
  EXPECT_FALSE(exists(L"gone.dll"));
  EXPECT_EQ(std::vector<std::string>{"gone.dll"}, events_.failed);
  EXPECT_TRUE(contains(log_, "#### file down load failed ")) << log_;
  EXPECT_LT(manager.progressBytes(), manager.totalBytes());
  EXPECT_EQ(1, statuses_.at(0).code);
}

// A run that fails part way keeps what arrived, whole packages and ranges,
// and the next run fetches only the rest. A cached package that was
// damaged between the runs fails its check, is fetched again in the same
// run and installed, never unpacked first; the cache goes once every file
// is in place.
TEST_F(DownloadManagerTest, ARunAfterAFailedOneFetchesOnlyWhatDidNotArrive) {
  const std::string large = test::fixtureBytes(17 * 1024 * 1024 + 5, 3);
  publish({{L"a.dll", test::fixtureBytes(5000, 1)},
           {L"b.dll", test::fixtureBytes(6000, 2)},
           {L"c.dll", test::fixtureBytes(7000, 4)},
           {L"large.pak", large}},
          4, true, "copy");
  std::string packageC;
  long status = 0;
  ASSERT_TRUE(test_support::plainGet(
      server().fileUrl("download/" + package("c.dll")), &packageC, &status));
  ASSERT_TRUE(upload(package("c.dll"), "short"));  // the first run misses c
  {
    CDownloadManager manager;
    manager.setInstallDir(installDir_.c_str());
    run(manager);
    EXPECT_EQ(std::vector<std::string>{"c.dll"}, events_.failed);
    // a, b and both ranges of the large package are kept.
    PackageCache kept(manager.cacheDir());
    EXPECT_EQ(kept.keptBytes(), entryOf("a.dll").size + entryOf("b.dll").size +
                                    entryOf("large.pak").size);
  }

  ASSERT_TRUE(upload(package("c.dll"), packageC));
  const size_t before[] = {
      requestsOf(package("a.dll")), requestsOf(package("b.dll")),
      requestsOf(package("c.dll")), requestsOf(package("large.pak"))};
  fs::remove_all(below(installWide(), L""));
  events_ = RecordingEvents();
  CDownloadManager manager;
  {
    // b's kept package is damaged on disk.
    PackageCache kept(manager.cacheDir());
    std::vector<uint8_t> bytes;
    const DownloadEntry b = entryOf("b.dll");
    ASSERT_TRUE(kept.loadWhole(b, bytes));
    bytes[bytes.size() / 2] ^= 0x5A;
    kept.store(b, -1, bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  manager.setInstallDir(installDir_.c_str());
  run(manager);

  EXPECT_EQ(requestsOf(package("a.dll")), before[0]);
  EXPECT_EQ(requestsOf(package("b.dll")), before[1] + 1);
  EXPECT_EQ(requestsOf(package("c.dll")), before[2] + 1);
  EXPECT_EQ(requestsOf(package("large.pak")), before[3]);
  EXPECT_EQ(test::fixtureBytes(5000, 1), installed(L"a.dll"));
  EXPECT_EQ(test::fixtureBytes(6000, 2), installed(L"b.dll"));
  EXPECT_EQ(test::fixtureBytes(7000, 4), installed(L"c.dll"));
  EXPECT_TRUE(installed(L"large.pak") == large);
  EXPECT_TRUE(events_.failed.empty());
  EXPECT_TRUE(contains(log_, "file " + target("b.dll") +
                                 ": the package's SHA-256 is not the "
                                 "published one; fetching it again\n"))
      << log_;
  EXPECT_FALSE(contains(log_, "MD5 error")) << log_;
  EXPECT_FALSE(contains(log_, "extract_7z failed")) << log_;
  EXPECT_TRUE(manager.everyFileInPlace());
  EXPECT_EQ(manager.totalBytes(), manager.progressBytes());
  EXPECT_FALSE(fs::exists(platform::nativePathFromAnsi(manager.cacheDir())));
}

// Every file (with its bytes) and folder below `folder`, by path.
std::map<std::string, std::string> folderSnapshot(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    found[entry.path().lexically_relative(folder).generic_u8string()] =
        entry.is_directory() ? "<folder>" : test::readFile(entry.path());
  }
  return found;
}

// An upgrade of an installed version: a file replaced, one whose package
// fails its digest (in one of the cases), a file added in a new folder and
// a package that also brings a second file, which replaces one of the
// installed version.
class UpgradeTest : public DownloadManagerTest {
 protected:
  void SetUp() override {
    DownloadManagerTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(publish({{L"a.dll", "new a"},
                                     {L"b.dll", "new b"},
                                     {L"carrier.dll", "carried"},
                                     {L"new/d.dll", "new d"}}));
    std::string text = manifest();
    std::vector<uint8_t> archive = test::make7z(
        {{L"carrier.dll.tmp", test::ArchiveEntry::kFile, "carried", L""},
         {L"data/c.txt", test::ArchiveEntry::kFile, "new c", L""}});
    const std::string bytes(archive.begin(), archive.end());
    const size_t item = text.find("<file>carrier.dll</file>");
    const size_t sizeAt = text.find("<size>", item) + 6;
    text.replace(sizeAt, text.find("</size>", sizeAt) - sizeAt,
                 std::to_string(bytes.size()));
    text.replace(text.find("<sha256>", item) + 8, 64, sha256Hex(bytes));
    manifest_ = text;
    ASSERT_TRUE(upload(package("carrier.dll"), bytes));

    fs::create_directories(below(installWide(), L"data"));
    test::writeFile(below(installWide(), L"a.dll"), "old a");
    test::writeFile(below(installWide(), L"b.dll"), "old b");
    test::writeFile(below(installWide(), L"data/c.txt"), "old c");
    installedBefore_ = folderSnapshot(below(installWide(), L""));
  }

  // Runs the upgrade; with `failing`, b.dll's digest is not its file's.
  void upgrade(CDownloadManager& manager, bool failing) {
    std::string text = manifest_;
    if (failing) {
      const size_t md5 = text.find("<md5>", text.find("<file>b.dll</file>"));
      text.replace(md5 + 5, 32, std::string(32, '0'));
    }
    ASSERT_TRUE(uploadManifest(text));
    manager.setInstalledProduct([](const std::string&) { return true; });
    manager.setInstallDir(installDir_.c_str());
    run(manager);
    ASSERT_EQ(1u, statuses_.size());
    EXPECT_EQ(1, statuses_[0].code);
  }

  std::string manifest_;
  std::map<std::string, std::string> installedBefore_;
};

TEST_F(UpgradeTest, AnUpgradeThatIsNotWholeIsRolledBack) {
  CDownloadManager manager;
  upgrade(manager, true);
  EXPECT_FALSE(manager.everyFileInPlace());
  EXPECT_EQ(InstallTransaction::State::kRolledBack,
            manager.transaction().state());
  // Byte for byte as before, and nothing else: no temporary, no kept file,
  // no journal, no new folder.
  EXPECT_EQ(installedBefore_, folderSnapshot(below(installWide(), L"")));
  EXPECT_TRUE(contains(log_,
                       "#### the upgrade is not whole, 3 of 4 files in "
                       "place: rolling it back\n"))
      << log_;
  EXPECT_TRUE(contains(log_, "file " + target("a.dll") + " put back\n"))
      << log_;
  const std::string c =
      target(std::string("data") + platform::kPathSeparator + "c.txt");
  EXPECT_TRUE(contains(log_, "file " + c + " put back\n")) << log_;
  // The packages stay for the next run.
  EXPECT_TRUE(fs::exists(platform::nativePathFromAnsi(manager.cacheDir())));
}

TEST_F(UpgradeTest, AWholeUpgradeKeepsWhatItReplacedUntilItCommits) {
  CDownloadManager manager;
  upgrade(manager, false);
  EXPECT_TRUE(manager.everyFileInPlace());
  InstallTransaction& transaction = manager.transaction();
  ASSERT_EQ(InstallTransaction::State::kOpen, transaction.state());
  EXPECT_EQ("new a", installed(L"a.dll"));
  EXPECT_EQ("new c", installed(L"data/c.txt"));
  EXPECT_EQ("new d", installed(L"new/d.dll"));
  // The three files it replaced are kept, numbered, beside the journal.
  std::vector<std::string> kept;
  for (const auto& entry :
       fs::directory_iterator(below(installWide(), L".korvel-txn/1"))) {
    if (entry.path().filename() != "journal.txt")
      kept.push_back(test::readFile(entry.path()));
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ((std::vector<std::string>{"old a", "old b", "old c"}), kept);

  testing::internal::CaptureStdout();
  ASSERT_TRUE(transaction.commit());
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(exists(L".korvel-txn"));
  EXPECT_EQ("new b", installed(L"b.dll"));
  EXPECT_FALSE(exists(L"carrier.dll.tmp"));
}

// A run in a folder where an upgrade was cut short first rolls it back,
// also when it then cannot fetch its manifest.
TEST_F(UpgradeTest, AnInterruptedUpgradeIsRolledBackBeforeAnythingElse) {
  {
    InstallTransaction left;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(left.begin(installDir_ + platform::kPathSeparator));
    ASSERT_TRUE(left.keepBeforeWrite("a.dll"));
    testing::internal::GetCapturedStdout();
    test::writeFile(below(installWide(), L"a.dll"), "new a");
    left.forget();  // as a kill leaves it
  }
  ASSERT_TRUE(
      server().setStandingFault("download/korvel_manifest.xml", "status:404"));
  CDownloadManager manager;
  manager.setInstallDir(installDir_.c_str());
  run(manager);
  ASSERT_EQ(1u, statuses_.size());
  EXPECT_EQ(CDownloadManager::kManifestNotFetched, statuses_[0].code);
  EXPECT_EQ(installedBefore_, folderSnapshot(below(installWide(), L"")));
  const size_t putBack = log_.find("file " + target("a.dll") + " put back\n");
  EXPECT_NE(std::string::npos, putBack) << log_;
  EXPECT_LT(putBack, log_.find("download manifest ")) << log_;
}

// What the free-space probe answers in the test below.
int64_t g_freeBytes = -1;
int64_t probedFreeBytes(const std::wstring&) {
  return g_freeBytes;
}

// A folder known before the download must have room for every package plus
// the largest one again; one byte less ends the run with status 7 before
// any package is asked for or anything is written.
TEST_F(DownloadManagerTest, AFolderWithoutRoomIsStatusSevenBeforeAnyFetch) {
  publish({{L"a.dll", test::fixtureBytes(40000, 1)},
           {L"bin/b.dll", test::fixtureBytes(90000, 2)}},
          1, false, "copy");
  const int64_t a = entryOf("a.dll").size;
  const int64_t b =
      entryOf(std::string("bin") + platform::kPathSeparator + "b.dll").size;
  setFreeSpaceProbe(&probedFreeBytes);
  const struct {
    int64_t freeBytes;
    int status;
  } cases[] = {{a + b + b - 1, CDownloadManager::kNotEnoughSpace},
               {a + b + b, CDownloadManager::kFinished}};
  // b is the larger package, so it is counted twice. With packages of 40 and 90 bytes the need
  // would be 40 + 90 + 90 = 220: 219 free bytes refuse the run and 220 let it through. The refused
  // case goes first, so the folder is still absent when its check looks for it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.freeBytes);
    g_freeBytes = c.freeBytes;
    statuses_.clear();
    const size_t fetched = requestsOf("download/files/");
    CDownloadManager manager;
    manager.setInstallDir(installDir_.c_str());
    run(manager);
    ASSERT_EQ(statuses_.size(), 1u);
    EXPECT_EQ(statuses_[0].code, c.status);
    EXPECT_EQ(manager.neededBytes(), a + b + b);
    if (c.status == CDownloadManager::kNotEnoughSpace) {
      EXPECT_EQ(requestsOf("download/files/"), fetched);
      EXPECT_FALSE(fs::exists(below(installWide(), L"")));
      EXPECT_TRUE(contains(log_, "download manager: status 7, " +
                                     std::to_string(a + b + b) +
                                     " bytes needed in " + installDir_))
          << log_;
    } else {
      EXPECT_EQ(requestsOf("download/files/"), fetched + 2);
    }
  }
  // The probe outlives the manager and the test, so it is taken out again, or later tests would
  // get g_freeBytes as their free space.
  setFreeSpaceProbe(nullptr);
}

// What the free-space probe does in the test below: the unpacking of the
// package in "big" says it has begun and waits there for the run's stop,
// so that the stop comes in the middle of it.
std::atomic<const Cancellation*> g_holdUnpackingUntil{nullptr};
std::atomic<bool> g_unpacking{false};
int64_t holdUnpacking(const std::wstring& folder) {
  const Cancellation* cancel = g_holdUnpackingUntil.load();
  // The unpacking names its folder as it holds it (on POSIX through the
  // descriptor it holds): the real path says which it is.
  const std::string named = platform::wideToUtf8(folder);
  std::error_code failed;
  const fs::path real = fs::canonical(fs::u8path(named), failed);
  const std::string path = failed ? named : real.u8string();
  if (cancel != nullptr && path.find("big") != std::string::npos) {
    g_unpacking = true;
    cancel->waitFor(std::chrono::seconds(20));
  }
  return -1;
}

// The run's stop at three moments: before the install folder is known,
// while the last package downloads, and while a package is unpacked. Each
// time the run ends within moments with status 10; the folder holds only
// whole files of the product (what was committed before the stop) and no
// temporary file; the packages that arrived stay in the cache; the file in
// flight is not asked for again.
TEST_F(DownloadManagerTest, AStopEndsTheRunInOrderWithOnlyWholeFiles) {
  const std::vector<std::pair<std::wstring, std::string>> product = {
      {L"a.dll", test::fixtureBytes(5000, 1)},
      {L"big/big.bin", test::fixtureBytes(3 * 1024 * 1024, 7)},
      {L"zz/z.dll", test::fixtureBytes(6000, 2)}};
  publish(product, 1, false, "copy");
  // The last package (files go in the order of their folders) never
  // comes.
  const std::string last = package("zz/z.dll");
  ASSERT_TRUE(
      server().setStandingFault("download/" + last, "stall:60,stallat:0"));
  enum class Moment { kBeforeTheFolder, kDownloading, kUnpacking };
  const struct {
    const char* name;
    Moment moment;
  } cases[] = {{"before the folder is known", Moment::kBeforeTheFolder},
               {"while the last package downloads", Moment::kDownloading},
               {"while a package is unpacked", Moment::kUnpacking}};
  setFreeSpaceProbe(&holdUnpacking);
  const int64_t aSize = entryOf("a.dll").size;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(below(installWide(), L""));
    statuses_.clear();
    g_unpacking = false;
    Cancellation cancel;
    if (c.moment == Moment::kUnpacking)
      g_holdUnpackingUntil = &cancel;
    const size_t zBefore = requestsOf(last);
    CDownloadManager manager;
    manager.setCancellation(&cancel);
    if (c.moment != Moment::kBeforeTheFolder)
      manager.setInstallDir(installDir_.c_str());
    std::thread worker([&] { run(manager); });
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    auto reached = [&] {
      switch (c.moment) {
        case Moment::kBeforeTheFolder:
          // A package has arrived while the folder is awaited.
          return PackageCache(manager.cacheDir()).keptBytes() >= aSize;
        case Moment::kDownloading:
          return requestsOf(last) > zBefore && exists(L"big/big.bin");
        case Moment::kUnpacking:
          return g_unpacking.load();
      }
      return false;
    };
    while (!reached() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(reached());
    const auto stopped = Clock::now();
    cancel.cancel();
    worker.join();
    g_holdUnpackingUntil = nullptr;
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - stopped).count(),
              2.0);

    ASSERT_EQ(statuses_.size(), 1u);
    EXPECT_EQ(statuses_[0].code, CDownloadManager::kCancelled);
    EXPECT_TRUE(contains(log_,
                         "download manager: status 10, the run was "
                         "stopped\n"))
        << log_;
    EXPECT_FALSE(manager.everyFileInPlace());
    EXPECT_TRUE(events_.failed.empty());
    // The file in flight is not asked for again.
    EXPECT_LE(requestsOf(last), zBefore + 1);
    // Only whole files, and no temporary one.
    if (fs::exists(below(installWide(), L""))) {
      for (const auto& item :
           fs::recursive_directory_iterator(below(installWide(), L""))) {
        if (!item.is_regular_file())
          continue;
        const std::wstring name = item.path().filename().wstring();
        EXPECT_NE(name.substr(name.size() > 4 ? name.size() - 4 : 0), L".tmp")
            << item.path();
        bool whole = false;
        for (const auto& file : product) {
          whole = whole || (item.path() == below(installWide(), file.first) &&
                            test::readFile(item.path()) == file.second);
        }
        EXPECT_TRUE(whole) << item.path();
      }
    }
    switch (c.moment) {
      case Moment::kBeforeTheFolder:
        EXPECT_FALSE(fs::exists(below(installWide(), L"")));
        break;
      case Moment::kDownloading:
        EXPECT_TRUE(exists(L"a.dll"));
        EXPECT_TRUE(exists(L"big/big.bin"));
        EXPECT_FALSE(exists(L"zz/z.dll"));
        break;
      case Moment::kUnpacking:
        EXPECT_FALSE(exists(L"big/big.bin"));
        EXPECT_FALSE(exists(L"zz/z.dll"));
        break;
    }
    // What arrived stays for the next run.
    EXPECT_GE(PackageCache(manager.cacheDir()).keptBytes(), aSize);
  }
  setFreeSpaceProbe(nullptr);
}

TEST_F(DownloadManagerTest, AnUnreachableManifestIsStatusSix) {
  // Replaces the address that SetUp() gave, so the connection itself fails and no HTTP status
  // comes back. The callback then carries the path the manifest would have had in the work folder.
  platform::setEnvironmentVariable("KORVEL_SERVER", "http://127.0.0.1:1");
  CDownloadManager manager;
  manager.setInstallDir(installDir_.c_str());
  run(manager);

  const std::string path = manager.workDir() + "korvel_manifest.xml";
  ASSERT_EQ(1u, statuses_.size());
  EXPECT_EQ(6, statuses_[0].code);
  EXPECT_EQ(path, statuses_[0].path);
  EXPECT_TRUE(contains(log_, "status 6") && contains(log_, path)) << log_;
  EXPECT_FALSE(contains(log_, "download time")) << log_;
  EXPECT_TRUE(fs::is_directory(fs::path(manager.workDir())));
}

// An error page is never read as the manifest: without the manifest the
// server's 404 page would parse as a malformed one (status 3).
TEST_F(DownloadManagerTest, AManifestAnsweredWithAnErrorIsStatusSix) {
  test_support::RecordedRetryWaits recorded;
  CDownloadManager manager;
  manager.setInstallDir(installDir_.c_str());
  run(manager);

  ASSERT_EQ(1u, statuses_.size());
  EXPECT_EQ(6, statuses_[0].code);
  EXPECT_FALSE(contains(log_, "status 3")) << log_;
  EXPECT_EQ(1u, server().requests().size());  // a 404 is final
}

TEST_F(DownloadManagerTest,
       AMalformedManifestIsStatusThreeAndDownloadsNothing) {
  publish({{L"a.dll", "new a"}});
  // Cut off inside an element but properly signed, so the signature check passes and the parser is
  // what refuses it.
  ASSERT_TRUE(uploadManifest("<manifest><item><folder>"));
  CDownloadManager manager;
  manager.setInstallDir(installDir_.c_str());
  run(manager);

  ASSERT_EQ(1u, statuses_.size());
  EXPECT_EQ(3, statuses_[0].code);
  EXPECT_EQ("", statuses_[0].path);
  for (const auto& request : server().requests())
    EXPECT_TRUE(contains(request.path, "korvel_manifest.xml")) << request.path;
  EXPECT_FALSE(fs::exists(below(installWide(), L"")));
}

// A manifest that the build's keys do not vouch for, or that cannot bind
// the packages to what was published, ends the run with status 9 before
// any package is asked for; the log and trustFailure() say which check
// failed.
TEST_F(DownloadManagerTest, AnUntrustedManifestIsStatusNineBeforeAnyFetch) {
  publish({{L"a.dll", "new a"}});
  const std::string text = manifest();
  std::string changed = text;
  // One letter of the file name changes, while the signature sent with it below is still the one
  // made for the old text.
  changed[changed.find("a.dll")] = 'b';
  std::string withoutSha256 = text;
  const size_t element = withoutSha256.find("<sha256>");
  ASSERT_NE(element, std::string::npos) << text;
  // Takes out the whole element; 9 is the length of its closing tag. This text is signed correctly
  // below, so what refuses it is the missing package digest and not the signature.
  withoutSha256.erase(element, withoutSha256.find("</sha256>") + 9 - element);
  test_support::SignatureTerms expired;
  expired.expiresIn = -60;
  test_support::SignatureTerms settingsKind;
  settingsKind.kind = kSettingsSignatureKind;
  struct Case {
    const char* name;
    std::string manifest;
    std::string signature;  // empty: the server has none
    std::string reason;
  };
  const Case cases[] = {
      {"unsigned", text, "", failureText(SignatureFailure::kMissing)},
      {"changed after signing", changed, test_support::testSignature(text),
       failureText(SignatureFailure::kBadSignature)},
      {"signed by another key", text,
       test_support::testSignature(text, {}, &test_support::otherSecretKey()),
       failureText(SignatureFailure::kUnknownKey)},
      {"expired", text, test_support::testSignature(text, expired),
       failureText(SignatureFailure::kExpired)},
      {"signed as settings", text,
       test_support::testSignature(text, settingsKind),
       failureText(SignatureFailure::kWrongKind)},
      {"not a signature", text, "untrusted comment: x\nnot one\n",
       failureText(SignatureFailure::kMalformed)},
      {"without SHA-256", withoutSha256,
       test_support::testSignature(withoutSha256), "no SHA-256 of a package"},
  };
  const std::string signaturePath =
      "download/" + kManifestLocalName.str() + kSignatureSuffix.str();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sent with upload(), because uploadManifest() would store a fresh signature beside the text,
    // and each case here brings its own or none.
    ASSERT_TRUE(upload(kManifestLocalName.str(), c.manifest));
    // publish() left a signature on the server, so the unsigned case makes the server answer 404
    // for it; the empty fault in the later cases lifts that again.
    ASSERT_TRUE(server().setStandingFault(
        signaturePath, c.signature.empty() ? "status:404" : ""));
    if (!c.signature.empty()) {
      ASSERT_TRUE(server().put(signaturePath, c.signature));
    }
    const size_t requestsBefore = server().requests().size();
    statuses_.clear();
    CDownloadManager manager;
    manager.setInstallDir(installDir_.c_str());
    run(manager);

    ASSERT_EQ(1u, statuses_.size());
    EXPECT_EQ(CDownloadManager::kManifestUntrusted, statuses_[0].code);
    EXPECT_EQ(c.reason, manager.trustFailure());
    EXPECT_TRUE(contains(log_,
                         "download manager: status 9, the manifest is "
                         "refused: " +
                             c.reason + "\n"))
        << log_;
    const auto requests = server().requests();
    for (size_t i = requestsBefore; i < requests.size(); ++i)
      EXPECT_FALSE(contains(requests[i].path, "download/files/"))
          << requests[i].path;
    EXPECT_FALSE(fs::exists(below(installWide(), L"")));
  }
}

// The install record's serial is a floor: a manifest below it is refused
// before any package is asked for when the folder is known at the start,
// and before anything is unpacked when it comes later; the same serial
// installs.
TEST_F(DownloadManagerTest, AManifestOlderThanTheInstalledOneIsStatusNine) {
  publish({{L"a.dll", "new a"}});
  test_support::SignatureTerms terms;
  terms.serial = 41;
  ASSERT_TRUE(test_support::putSigned(
      server(), "download/" + kManifestLocalName.str(), manifest(), terms));
  struct Case {
    uint64_t installed;
    bool folderFirst;
    int status;
  };
  for (const Case& c : {Case{42, true, 9}, Case{42, false, 9},
                        Case{41, true, 1}, Case{0, false, 1}}) {
    SCOPED_TRACE(std::to_string(c.installed) + (c.folderFirst ? " " : " late"));
    fs::remove_all(below(installWide(), L""));
    statuses_.clear();
    const size_t fetchesBefore = requestsOf(package("a.dll"));
    std::string askedFor;
    CDownloadManager manager;
    manager.setInstalledSerial([&](const std::string& folder) {
      askedFor = folder;
      return c.installed;
    });
    if (c.folderFirst) {
      manager.setInstallDir(installDir_.c_str());
      run(manager);
    } else {
      std::thread worker([&] { run(manager); });
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      manager.setInstallDir(installDir_.c_str());
      worker.join();
    }

    ASSERT_EQ(1u, statuses_.size());
    EXPECT_EQ(c.status, statuses_[0].code);
    EXPECT_EQ(installDir_ + platform::kPathSeparator, askedFor);
    EXPECT_EQ(41u, manager.manifestSerial());
    if (c.status == 9) {
      EXPECT_EQ("serial goes back", manager.trustFailure());
      EXPECT_TRUE(contains(log_,
                           "#### manifest serial 41 is lower than the "
                           "installed 42"))
          << log_;
      EXPECT_FALSE(exists(L"a.dll"));
      // A folder known at the start is judged before any package is asked
      // for.
      if (c.folderFirst) {
        EXPECT_EQ(fetchesBefore, requestsOf(package("a.dll")));
      }
    } else {
      EXPECT_EQ("new a", installed(L"a.dll"));
    }
  }
}

// An install folder that cannot be made, a file being where it would go,
// is status 11: known at the start, before anything is asked of the
// server; handed over later, before anything is unpacked. The log names
// the folder and the file in the way, which stays as it was.
TEST_F(DownloadManagerTest, AFolderThatCannotBeMadeIsStatusElevenBeforeAnyUse) {
  publish({{L"a.dll", "new a"}});
  const fs::path file = install_.path() / "a file";
  test::writeFile(file, "in the way");
  const std::string fileAnsi =
      install_.ansi() + platform::kPathSeparator + "a file";
  const std::string folder = fileAnsi + platform::kPathSeparator + "korvel";
  for (const bool folderFirst : {true, false}) {
    SCOPED_TRACE(folderFirst ? "known at the start" : "handed over later");
    statuses_.clear();
    events_.times.clear();
    const size_t requestsBefore = server().requests().size();
    CDownloadManager manager;
    if (folderFirst) {
      manager.setInstallDir(folder.c_str());
      run(manager);
    } else {
      std::thread worker([&] { run(manager); });
      const Clock::time_point start = Clock::now();
      while (manager.progressBytes() < manager.totalBytes() / 2 ||
             manager.totalBytes() == 0) {
        ASSERT_LT(Clock::now() - start, std::chrono::seconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      manager.setInstallDir(folder.c_str());
      worker.join();
    }

    ASSERT_EQ(1u, statuses_.size());
    EXPECT_EQ(CDownloadManager::kInstallDirUnusable, statuses_[0].code);
    EXPECT_TRUE(contains(log_,
                         "download manager: status 11, the install "
                         "folder " +
                             folder + platform::kPathSeparator +
                             " can't be made: " + fileAnsi +
                             " is not a folder\n"))
        << log_;
    if (folderFirst) {
      EXPECT_EQ(requestsBefore, server().requests().size());
    }
    EXPECT_EQ(0, manager.deployedBytes());
    EXPECT_TRUE(events_.times.empty());
    EXPECT_EQ("in the way", test::readFile(file));
  }
}

// Settings whose signature fails are not used: the defaults stand (one
// file at a time, no ranges), and the log says why.
TEST_F(DownloadManagerTest, SettingsWithoutAValidSignatureKeepTheDefaults) {
  const std::string large = test::fixtureBytes(17 * 1024 * 1024 + 5, 7);
  publish({{L"large.pak", large}}, 4, true, "copy");
  const std::string settingsPath = "download" + kSettingsPath.str();
  std::string body;
  long status = 0;
  ASSERT_TRUE(
      test_support::plainGet(server().fileUrl(settingsPath), &body, &status));
  // The settings text is unchanged and its signature is well formed; just the key is one the build
  // does not know.
  ASSERT_TRUE(server().put(
      settingsPath + kSignatureSuffix.str(),
      test_support::testSignature(body, {}, &test_support::otherSecretKey())));

  CDownloadManager manager;
  manager.setInstallDir(installDir_.c_str());
  run(manager);

  EXPECT_TRUE(installed(L"large.pak") == large);
  EXPECT_TRUE(contains(log_,
                       "#### download settings not used, their "
                       "signature: " +
                           failureText(SignatureFailure::kUnknownKey)))
      << log_;
  // Published with ranges and over 16 MiB, the package would come in two ranged requests if the
  // settings counted; an empty range in each request shows the default.
  for (const auto& request : server().requests()) {
    if (contains(request.path, "large.pak")) {
      EXPECT_TRUE(request.range.empty()) << request.range;
    }
  }
}

TEST_F(DownloadManagerTest, DeploymentWaitsForAFolderGivenDuringTheDownloads) {
  publish({{L"a.dll", "new a"}, {L"slow.dll", "new slow"}});
  // The slow package answers after a second.
  std::string text = manifest();
  const std::string address = server().fileUrl("download/files/");
  const size_t at = text.find("</url>", text.rfind(address));
  text.insert(at, "slow.dll?fault=delay:1&file=");
  ASSERT_TRUE(uploadManifest(text));

  CDownloadManager manager;
  std::thread worker([&] { run(manager); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int32_t progressBefore = manager.progressBytes();
  const bool endedBefore = !statuses_.empty();
  manager.setInstallDir(installDir_.c_str());
  worker.join();

  EXPECT_FALSE(endedBefore);
  EXPECT_LT(progressBefore, manager.totalBytes() / 2);  // still downloading
  EXPECT_EQ("new a", installed(L"a.dll"));
  EXPECT_EQ("new slow", installed(L"slow.dll"));
  EXPECT_EQ(manager.totalBytes(), manager.progressBytes());
  EXPECT_EQ(1, statuses_.at(0).code);
}

TEST_F(DownloadManagerTest, PackagesDeployWhileOthersDownloadAndCommitInOrder) {
  // Distinct sizes tell the unpacking's progress lines apart.
  publish({{L"a.dll", std::string(1001, 'a')},
           {L"b.dll", std::string(2002, 'b')},
           {L"c.dll", std::string(3003, 'c')},
           {L"d.dll", std::string(4004, 'd')}},
          4);
  // c's digest never matches; the first package answers last.
  std::string text = manifest();
  const std::string digestC = md5Of(std::string(3003, 'c'));
  text.replace(text.find(digestC), digestC.size(), std::string(32, '0'));
  ASSERT_TRUE(uploadManifest(text));
  ASSERT_TRUE(
      server().setStandingFault("download/" + package("a.dll"), "delay:3"));

  CDownloadManager manager;
  manager.setInstallDir(installDir_.c_str());
  std::thread worker([&] { run(manager); });
  // While a is still on its way, b is already unpacked and checked, and
  // waits under its temporary name for a's commit.
  const Clock::time_point start = Clock::now();
  while (!exists(L"b.dll.tmp") &&
         Clock::now() - start < std::chrono::seconds(2))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool preparedAhead = exists(L"b.dll.tmp");
  const bool committedAhead = exists(L"b.dll");
  worker.join();

  EXPECT_TRUE(preparedAhead);
  EXPECT_FALSE(committedAhead);
  EXPECT_EQ(std::string(1001, 'a'), installed(L"a.dll"));
  EXPECT_EQ(std::string(2002, 'b'), installed(L"b.dll"));
  EXPECT_FALSE(exists(L"c.dll"));
  EXPECT_FALSE(exists(L"c.dll.tmp"));
  EXPECT_EQ(std::string(4004, 'd'), installed(L"d.dll"));
  // The deployment's lines read in manifest order.
  const std::vector<std::string> lines = {
      "1001      1001\n",
      "2002      2002\n",
      "3003      3003\n",
      "#### file " + target("c.dll") + " MD5 error " + digestC + " - " +
          std::string(32, '0') + "\n",
      "#### file " + target("c.dll") + " not fond\n",
      "4004      4004\n"};
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = log_.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log_;
    at = found + line.size();
  }
  EXPECT_LT(manager.deployedBytes(), manager.totalBytes());
  EXPECT_FALSE(manager.everyFileInPlace());
  EXPECT_EQ(1, statuses_.at(0).code);
}

// A folder chosen while the first package is still on its way: the file
// after it (the packager lists files by name) is already there with the
// manifest's digest, so it is neither fetched nor unpacked, and counts as
// installed.
TEST_F(DownloadManagerTest, AFileFoundInPlaceIsNeitherFetchedNorUnpacked) {
  publish({{L"a_slow.dll", "new slow"}, {L"b_kept.dll", "kept as it is"}});
  ASSERT_TRUE(server().setStandingFault("download/" + package("a_slow.dll"),
                                        "delay:1"));
  fs::create_directories(below(installWide(), L""));
  test::writeFile(below(installWide(), L"b_kept.dll"), "kept as it is");

  CDownloadManager manager;
  std::thread worker([&] { run(manager); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  manager.setInstallDir(installDir_.c_str());
  worker.join();

  EXPECT_EQ("new slow", installed(L"a_slow.dll"));
  EXPECT_EQ("kept as it is", installed(L"b_kept.dll"));
  for (const auto& request : server().requests())
    EXPECT_FALSE(contains(request.path, "b_kept.dll")) << request.path;
  EXPECT_TRUE(contains(log_, "file " + target("b_kept.dll") + " is in place\n"))
      << log_;
  EXPECT_TRUE(manager.everyFileInPlace());
  EXPECT_EQ(manager.totalBytes(), manager.progressBytes());
  EXPECT_EQ(manager.totalBytes(), manager.deployedBytes());
  EXPECT_TRUE(events_.failed.empty());
}

TEST_F(DownloadManagerTest, DeploymentWaitsForAFolderGivenLongAfter) {
  publish({{L"a.dll", "new a"}, {L"b.dll", "new b"}});
  CDownloadManager manager;
  std::thread worker([&] { run(manager); });
  const Clock::time_point start = Clock::now();
  // Before the manifest is read both counters are 0 and 0 < 0 is false, so the first condition
  // keeps the loop from ending too early.
  while (manager.totalBytes() == 0 ||
         manager.progressBytes() < manager.totalBytes() / 2) {
    ASSERT_LT(Clock::now() - start, std::chrono::seconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Time in which a deployment that did not wait for the folder would show; the counter has to
  // stay at the download half and no status may come.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Downloaded, but nothing happens without the folder.
  EXPECT_EQ(manager.totalBytes() / 2, manager.progressBytes());
  EXPECT_TRUE(statuses_.empty());
  EXPECT_FALSE(fs::exists(below(installWide(), L"")));

  manager.setInstallDir(installDir_.c_str());
  worker.join();
  EXPECT_EQ("new a", installed(L"a.dll"));
  EXPECT_EQ("new b", installed(L"b.dll"));
  EXPECT_EQ(manager.totalBytes(), manager.progressBytes());
  EXPECT_EQ(1, statuses_.at(0).code);
}

TEST_F(DownloadManagerTest, NothingIsWrittenOutsideTheInstallFolder) {
  publish({{L"good.dll", "good"}, {L"carrier.dll", "carried"}});
  std::string text = manifest();
  // An item whose folder climbs out, and one with an absolute file path.
  const std::string address = server().fileUrl("download/files/");
  const std::string md5 = md5Of("good");
  const std::string sha256 =
      "<sha256>" + entryOf("good.dll").sha256 + "</sha256>";
  const std::string hostile =
      "<item><folder>..\\..\\</folder><file>good.dll</file><md5>" + md5 +
      "</md5>" + sha256 + "<url>" + address +
      "</url><size>999</size></item>"
      "<item><folder></folder><file>" +
      install_.ansi() + "/escaped.dll</file><md5>" + md5 + "</md5>" + sha256 +
      "<url>" + address + "</url><size>999</size></item>";
  text.insert(text.find("<item>"), hostile);
  // carrier.dll's package also holds entries that climb out of the folder.
  std::vector<uint8_t> archive = test::make7z(
      {{L"carrier.dll.tmp", test::ArchiveEntry::kFile, "carried", L""},
       {L"../../escaped.txt", test::ArchiveEntry::kFile, "x", L""},
       {L"up", test::ArchiveEntry::kSymlink, "", L"../.."}});
  std::string bytes(archive.begin(), archive.end());
  const size_t item = text.find("<file>carrier.dll</file>");
  const size_t sizeAt = text.find("<size>", item) + 6;
  text.replace(sizeAt, text.find("</size>", sizeAt) - sizeAt,
               std::to_string(bytes.size()));
  const size_t sha256At = text.find("<sha256>", item) + 8;
  text.replace(sha256At, 64, sha256Hex(bytes));
  ASSERT_TRUE(uploadManifest(text));
  ASSERT_TRUE(upload(package("carrier.dll"), bytes));

  CDownloadManager manager;
  manager.setInstallDir(installDir_.c_str());
  run(manager);

  EXPECT_EQ("good", installed(L"good.dll"));
  // carrier.dll's own file came out whole, but its package is not in place.
  EXPECT_FALSE(exists(L"carrier.dll"));
  EXPECT_FALSE(exists(L"carrier.dll.tmp"));
  EXPECT_TRUE(contains(log_, "#### file " + target("carrier.dll") +
                                 " not placed: its package has entries that "
                                 "were refused or not written\n"))
      << log_;
  EXPECT_EQ(2u,
            count(log_, "refused: its path leads out of the install folder"))
      << log_;
  EXPECT_EQ(2u, count(log_, "refused: it would land outside")) << log_;
  // Beside the install folder there is nothing new, nor above it.
  std::vector<fs::path> beside;
  for (const auto& entry : fs::directory_iterator(install_.path()))
    beside.push_back(entry.path().filename());
  EXPECT_EQ(1u, beside.size());
  EXPECT_FALSE(fs::exists(install_.path().parent_path() / "escaped.txt"));
  EXPECT_FALSE(fs::exists(install_.path().parent_path() / "good.dll"));
  EXPECT_LT(manager.progressBytes(), manager.totalBytes());
  EXPECT_FALSE(manager.everyFileInPlace());
  EXPECT_EQ(4u, manager.fileCount());
  EXPECT_EQ(1u, manager.filesInPlace());
}

// Items left out of the manifest's records are files not in place, also
// when they weigh nothing: the run is incomplete and its progress stays
// below the whole.
TEST_F(DownloadManagerTest, AnItemLeftOutKeepsTheRunBelowTheWhole) {
  publish({{L"a.dll", "new a"}, {L"b.dll", "new b"}});
  std::string text = manifest();
  const std::string address = server().fileUrl("download/files/");
  for (const char* file : {"NUL.dll", "..\\zero.dll"}) {
    text.insert(text.find("</manifest>"),
                std::string("<item><folder></folder><file>") + file +
                    "</file><md5>" + md5Of("") + "</md5><sha256>" +
                    sha256Hex("") + "</sha256><url>" + address +
                    "</url><size>0</size></item>");
  }
  ASSERT_TRUE(uploadManifest(text));
  CDownloadManager manager;
  manager.setInstallDir(installDir_.c_str());
  run(manager);

  ASSERT_EQ(1u, statuses_.size());
  EXPECT_EQ(1, statuses_[0].code);
  EXPECT_EQ("new a", installed(L"a.dll"));
  EXPECT_EQ("new b", installed(L"b.dll"));
  EXPECT_EQ(manager.totalBytes(), manager.deployedBytes());
  EXPECT_EQ(manager.totalBytes() - 1, manager.progressBytes());
  EXPECT_FALSE(manager.everyFileInPlace());
  EXPECT_EQ(4u, manager.fileCount());
  EXPECT_EQ(2u, manager.filesInPlace());
  EXPECT_EQ(0u, requestsOf("NUL") + requestsOf("zero"));
}

// Two items with one target, as Windows sees it, make a malformed
// manifest: status 3 before any package is asked for.
TEST_F(DownloadManagerTest, TwoItemsWithOneTargetAreStatusThreeBeforeAnyFetch) {
  publish({{L"bin/a.dll", "new a"}, {L"b.dll", "new b"}});
  std::string text = manifest();
  const size_t item = text.rfind("<item>", text.find("<file>a.dll</file>"));
  const size_t end = text.find("</item>", item) + 7;
  std::string again = text.substr(item, end - item);
  const std::string folder = "<folder>bin\\</folder>";
  const size_t at = again.find(folder);
  ASSERT_NE(std::string::npos, at) << again;
  again.replace(at, folder.size(), "<folder>BIN/</folder>");
  again.replace(again.find("<file>a.dll</file>"), 18, "<file>A.Dll</file>");
  text.insert(text.find("</manifest>"), again);
  ASSERT_TRUE(uploadManifest(text));
  CDownloadManager manager;
  manager.setInstallDir(installDir_.c_str());
  run(manager);

  ASSERT_EQ(1u, statuses_.size());
  EXPECT_EQ(3, statuses_[0].code);
  EXPECT_EQ(0u, requestsOf("download/files/"));
  EXPECT_FALSE(fs::exists(below(installWide(), L"")));
  EXPECT_TRUE(contains(log_, " have one target BIN" +
                                 std::string(1, platform::kPathSeparator) +
                                 "A.Dll: the manifest is refused\n"))
      << log_;
}

TEST_F(DownloadManagerTest, AFolderThatCannotBeCreatedIsLoggedAndPassedOver) {
  publish({{L"bin/a.dll", "new a"}, {L"b.dll", "new b"}});
  // No file system takes a folder name of 300 characters.
  const std::string longName(300, 'x');
  std::string text = manifest();
  const std::string binFolder = "<folder>bin\\</folder>";
  const size_t at = text.find(binFolder);
  ASSERT_NE(std::string::npos, at);
  // Just the folder changes; address, size and digests stay, so the package still arrives and the
  // failure comes at unpacking.
  text.replace(at, binFolder.size(), "<folder>" + longName + "\\</folder>");
  ASSERT_TRUE(uploadManifest(text));
  CDownloadManager manager;
  manager.setInstallDir(installDir_.c_str());
  run(manager);

  const std::string folder = target(longName);
  const std::string a = folder + platform::kPathSeparator + "a.dll";
  // One cause gives three lines: the folder, the failed unpacking and the missing file. The run
  // goes on with b.dll and still ends with status 1.
  EXPECT_TRUE(
      contains(log_, "#### folder " + folder + " could not be created\n"))
      << log_;
  EXPECT_TRUE(contains(log_, "#### file " + a + " extract_7z failed\n"))
      << log_;
  EXPECT_TRUE(contains(log_, "#### file " + a + " not fond\n")) << log_;
  EXPECT_EQ("new b", installed(L"b.dll"));
  EXPECT_LT(manager.progressBytes(), manager.totalBytes());
  EXPECT_EQ(1, statuses_.at(0).code);
}

TEST_F(DownloadManagerTest, DownloadFileFetchesIntoAFile) {
  ASSERT_TRUE(upload("asset.ico", "icon bytes"));
  CDownloadManager manager;
  const fs::path path = install_.path() / "asset.ico";
  // Works on a manager that has not run and has no install folder. The target is passed as ANSI
  // text, the form installDir_ has too.
  manager.downloadFile(server().fileUrl("download/asset.ico"),
                       platform::wideToAnsi(path.wstring()));
  EXPECT_EQ("icon bytes", test::readFile(path));
}

// A package whose bytes are not the published ones sets the server that
// served it aside: it comes again from the next address, and is installed.
TEST_F(DownloadManagerTest, ADamagedPackageComesFromTheNextSource) {
  test_support::ServerSpace mirror;
  mirror_ = &mirror;
  publish({{L"a.dll", test::fixtureBytes(9000, 11)},
           {L"b.dll", test::fixtureBytes(4000, 12)}});
  // The primary serves a.dll's package with one byte changed.
  const std::string aPackage = package("a.dll");
  std::string bytes;
  long status = 0;
  ASSERT_TRUE(test_support::plainGet(server().fileUrl("download/" + aPackage),
                                     &bytes, &status));
  bytes[bytes.size() / 2] ^= 0x20;
  ASSERT_TRUE(upload(aPackage, bytes));
  const size_t asked = requestsOf(aPackage);

  CDownloadManager manager;
  manager.setInstallDir(installDir_.c_str());
  run(manager);

  EXPECT_EQ(test::fixtureBytes(9000, 11), installed(L"a.dll"));
  EXPECT_EQ(test::fixtureBytes(4000, 12), installed(L"b.dll"));
  EXPECT_TRUE(manager.everyFileInPlace());
  EXPECT_TRUE(events_.failed.empty());
  const DownloadEntry a = entryOf("a.dll");
  EXPECT_TRUE(contains(
      log_, "#### file " + a.url + ": source " +
                PackageSources::serverOf(a.url) +
                " set aside: it served a package whose SHA-256 is not the "
                "published one; going on from " +
                PackageSources::serverOf(a.mirrorUrls.at(0)) + " at byte 0\n"))
      << log_;
  EXPECT_EQ(asked + 1, requestsOf(aPackage));
  size_t fromMirror = 0;
  for (const auto& request : mirror.requests())
    fromMirror += contains(request.path, aPackage) ? 1 : 0;
  EXPECT_EQ(1u, fromMirror);
}

// A source folder laid out as the packager's output: the manifest and the
// settings come from it, and each package it holds under its SHA-256 or
// its folders' names, with its size and SHA-256; what it lacks or holds
// damaged comes from the network.
TEST_F(DownloadManagerTest, ASourceFolderIsReadBeforeTheNetwork) {
  TempFolder folder;
  keptOutput_ = folder.path() / "kit";
  publish({{L"a.dll", test::fixtureBytes(9000, 13)},
           {L"bin/b.dll", test::fixtureBytes(4000, 14)},
           {L"c.dll", test::fixtureBytes(5000, 15)},
           {L"d.dll", test::fixtureBytes(6000, 16)}});
  const fs::path files = keptOutput_ / "files";
  auto inKit = [&](const std::string& file) {
    return keptOutput_ / fs::u8path(package(file));
  };
  // a stays where the packager put it (its SHA-256's folder), b moves to
  // where an earlier packager put it (its own folders'), c is damaged, d
  // is missing.
  fs::create_directories(files / "bin");
  fs::rename(inKit("bin/b.dll"), files / "bin" / "b.dll");
  std::string c = test::readFile(inKit("c.dll"));
  c[c.size() / 2] ^= 0x20;
  test::writeFile(inKit("c.dll"), c);
  fs::remove(inKit("d.dll"));
  const std::string source = platform::wideToAnsi(keptOutput_.wstring());

  CDownloadManager manager;
  manager.setSourceFolder(source);
  manager.setInstallDir(installDir_.c_str());
  run(manager);

  EXPECT_EQ(test::fixtureBytes(9000, 13), installed(L"a.dll"));
  EXPECT_EQ(test::fixtureBytes(4000, 14), installed(L"bin/b.dll"));
  EXPECT_EQ(test::fixtureBytes(5000, 15), installed(L"c.dll"));
  EXPECT_EQ(test::fixtureBytes(6000, 16), installed(L"d.dll"));
  EXPECT_TRUE(manager.everyFileInPlace());
  EXPECT_TRUE(contains(log_, "download manifest from the source folder"))
      << log_;
  EXPECT_TRUE(contains(log_,
                       "c.dll in the source folder is not the published "
                       "package (SHA-256 "))
      << log_;
  EXPECT_TRUE(contains(log_, "d.dll: not in the source folder")) << log_;
  // Only what the folder could not give was asked of the server.
  std::vector<std::string> asked;
  for (const auto& request : server().requests())
    asked.push_back(request.path.substr(request.path.rfind('/') + 1));
  EXPECT_EQ(asked, (std::vector<std::string>{"c.dll", "d.dll"}));

  // A folder whose manifest does not pass its check is passed over for
  // the network's; its packages are still taken.
  std::string signature =
      test::readFile(keptOutput_ / (kManifestLocalName.str() + ".minisig"));
  signature[signature.size() / 2] ^= 0x01;
  test::writeFile(keptOutput_ / (kManifestLocalName.str() + ".minisig"),
                  signature);
  fs::remove_all(below(installWide(), L""));
  CDownloadManager again;
  again.setSourceFolder(source);
  again.setInstallDir(installDir_.c_str());
  run(again);
  EXPECT_TRUE(again.everyFileInPlace());
  EXPECT_TRUE(contains(log_, "the source folder's manifest")) << log_;
  EXPECT_EQ(1u, requestsOf(kManifestLocalName.str() + ".minisig"));
}

// A layout run writes every package into the tree a source folder is
// read in, and the documents beside them; run again, it fetches no
// package it holds. An install from it needs no server for the packages,
// and takes one that the layout lacks from the network.
TEST_F(DownloadManagerTest, ALayoutHoldsWhatAnInstallNeeds) {
  const std::string large = test::fixtureBytes(17 * 1024 * 1024 + 5, 17);
  publish({{L"a.dll", test::fixtureBytes(9000, 18)},
           {L"bin/b.dll", test::fixtureBytes(4000, 19)},
           {L"data/large.pak", large}},
          4, true, "copy");
  TempFolder kit;
  const std::string layout =
      platform::wideToAnsi((kit.path() / "layout").wstring());
  const auto layOut = [this, &layout](CDownloadManager& manager) {
    testing::internal::CaptureStdout();
    manager.runLayout(layout, [this](int code, const char*) {
      statuses_.push_back({code, ""});
    });
    log_ = testing::internal::GetCapturedStdout();
  };
  {
    CDownloadManager manager;
    layOut(manager);
    ASSERT_EQ(1u, statuses_.size());
    EXPECT_EQ(1, statuses_[0].code);
    EXPECT_EQ(3u, manager.laidOutFiles());
    EXPECT_TRUE(manager.everyFileLaidOut());
  }
  for (const char* relative : {"a.dll", "bin\\b.dll", "data\\large.pak"}) {
    std::string path = relative;
    std::replace(path.begin(), path.end(), '\\', platform::kPathSeparator);
    const DownloadEntry entry = entryOf(path);
    std::string served;
    long status = 0;
    ASSERT_TRUE(test_support::plainGet(entry.url, &served, &status));
    const fs::path laid = kit.path() / "layout" / "files" / entry.sha256 /
                          fs::path(entry.url.substr(entry.url.rfind('/') + 1));
    EXPECT_TRUE(test::readFile(laid) == served) << laid;
  }
  EXPECT_EQ(test::readFile(kit.path() / "layout" / kManifestLocalName.str()),
            manifest());
  EXPECT_TRUE(
      fs::is_regular_file(kit.path() / "layout" / "data" / "setupconfig" /
                          "setupdownload.config.minisig"));

  const size_t packagesAsked = requestsOf("download/files/");
  {
    CDownloadManager manager;
    layOut(manager);
    EXPECT_EQ(3u, manager.laidOutFiles());
    EXPECT_TRUE(contains(log_, "is there already")) << log_;
  }
  EXPECT_EQ(packagesAsked, requestsOf("download/files/"));
  const size_t signaturesAsked =
      requestsOf(kManifestLocalName.str() + ".minisig");

  // b goes from the layout; the rest comes from it with no server at all
  // but the one b is asked of.
  const DownloadEntry b =
      entryOf(std::string("bin") + platform::kPathSeparator + "b.dll");
  fs::remove(kit.path() / "layout" / "files" / b.sha256 / "b.dll");
  CDownloadManager manager;
  manager.setSourceFolder(layout);
  manager.setInstallDir(installDir_.c_str());
  run(manager);
  EXPECT_TRUE(manager.everyFileInPlace());
  EXPECT_TRUE(installed(L"data/large.pak") == large);
  EXPECT_EQ(test::fixtureBytes(4000, 19), installed(L"bin/b.dll"));
  EXPECT_EQ(packagesAsked + 1, requestsOf("download/files/"));
  EXPECT_EQ(signaturesAsked, requestsOf(kManifestLocalName.str() + ".minisig"));
}

}  // namespace
}  // namespace korvel
