// Manifests and packages that name what the installer refuses, end to end:
// a silent run of the installer program (on Linux and as the Windows
// executable under wine64) against the local maker server, judged by its
// exit code, its log, what it installed, the events the receiver got and
// the packages the server was asked for.
//
// An item the installer refuses (its path climbs out or is absolute, names
// a drive, a share or a stream, or holds a name Windows cannot keep) and a
// package with an entry it refuses are files not in place: the run ends
// with 2, the rest installed. Two items with one target make the manifest
// malformed: the run ends with 3 before any package is asked for.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/text.h"
#include "deploy_test_util.h"
#include "download/md5.h"
#include "download/signing.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform_test_support.h"
#include "run_support.h"
#include "support/sample_product.h"
#include "support/test_signing.h"

namespace korvel {
namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kInstallLimitMs = 90000;
constexpr char kManifestPath[] = "download/korvel_manifest.xml";

class RefusedItemsRunTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    publishProduct();
    published_ = maker_->fetch(kManifestPath);
    ASSERT_NE(published_.find("</manifest>"), std::string::npos) << published_;
    dir_ = world_->installDir("korvel");
    world_->removeAfterwards("korvel", "Korvel");
  }

  // A silent run to its end with a fresh log, no events received yet and
  // no start of the product recorded; the exit code.
  int runSilent() {
    maker_->forgetReceived();
    std::error_code ignored;
    fs::remove(fs::u8path(logPath()), ignored);
    fs::remove(installed(test_support::kSampleProductRecord), ignored);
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
  // A path below the product folder ('/' between levels) as this program
  // opens it.
  fs::path installed(const std::string& relative) const {
    return fs::u8path(ansiToUtf8(dir_)) / fs::u8path(relative);
  }
  std::string log() const { return readFile(logPath()); }

  // How many package files the server has been asked for.
  size_t packageRequests() const {
    size_t count = 0;
    for (const auto& record : maker_->fileRequests())
      count += record.path.compare(0, 15, "download/files/") == 0 ? 1 : 0;
    return count;
  }

  // The published manifest with `items` added at its end.
  std::string withItems(const std::string& items) const {
    std::string manifest = published_;
    manifest.insert(manifest.find("</manifest>"), items);
    return manifest;
  }

  // An item whose package address is a published one, so that only its
  // refusal keeps it from being fetched.
  std::string item(const std::string& folder, const std::string& file) const {
    const size_t url = published_.find("<url>");
    const size_t urlEnd = published_.find("</url>", url) + 6;
    return "<item><folder>" + folder + "</folder><file>" + file +
           "</file><md5>" + md5Of("refused") + "</md5>" +
           test_support::sha256Element("refused") +
           published_.substr(url, urlEnd - url) + "<size>100</size></item>\n";
  }

  // The percentage of the finish event; -1 without one.
  int finishPercent() const {
    int percent = -1;
    for (const AnalyticsEvent& event : maker_->events()) {
      if (event.name == "installer_finish")
        percent = event.properties["percent"].asInt();
    }
    return percent;
  }

  // Checks a run that left out what the manifest names but refuses: it
  // ended with 2 having installed the rest of the product (all of it but
  // `notInPlace`) and started it, and its finish event says it is not
  // whole.
  void expectIncompleteRun(int code,
                           const std::vector<std::string>& notInPlace = {}) {
    EXPECT_EQ(code, 2);
    expectProductFiles(dir_, notInPlace);
    expectProductStarted(dir_);
    const int percent = finishPercent();
    EXPECT_GE(percent, 0) << "no finish event";
    EXPECT_LT(percent, 100);
    EXPECT_NE(log().find("silent install incomplete: "), std::string::npos)
        << log();
  }

  std::string published_;
  std::string dir_;
  test::TempDir logs_{"korvel-refused-log"};
};

// Each path that could lead out of the install folder, and each name that
// Windows would take for a device, shorten or refuse, is left out and never
// fetched; the run ends with 2 and the rest is installed.
TEST_F(RefusedItemsRunTest, RefusedManifestItemsEndWith2AndTheRestInstalls) {
  const char* const kOut = "its path leads out of the install folder\n";
  const char* const kName = "its path holds a name that Windows cannot keep\n";
  const struct {
    const char* name;
    const char* folder;
    const char* file;
    const char* logged;  // how its refusal is logged
  } cases[] = {
      {"climbs out", "..\\", "escape.txt", kOut},
      {"climbs out through a folder", "data\\..\\..\\", "escape.txt", kOut},
      {"absolute with a backslash", "", "\\escape.txt", kOut},
      {"absolute with a slash", "", "/tmp/escape.txt", kOut},
      {"a drive", "C:\\", "escape.txt", kOut},
      {"a drive's own folder", "", "C:escape.txt", kOut},
      {"a share", "", "\\\\server\\share\\escape.txt", kOut},
      {"a stream", "", "Korvel.exe:stream", kOut},
      {"a device", "", "CON", kName},
      {"a device with an extension", "", "NUL.txt", kName},
      {"a numbered device in lower case", "", "com1.dll", kName},
      {"a device as a folder", "aux\\", "x.dll", kName},
      {"a trailing dot", "", "name.", kName},
      {"a trailing blank", "", "name ", kName},
      {"a folder with a trailing dot", "data.\\", "x.txt", kName},
      {"a forbidden character", "", "a|b.txt", kName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(maker_->putManifest(withItems(item(c.folder, c.file))));
    expectIncompleteRun(runSilent());
    EXPECT_NE(log().find(std::string(" refused: ") + c.logged),
              std::string::npos)
        << log();
    // The first run fetched the product, the others nothing: none of the
    // refused items was asked for.
    EXPECT_EQ(packageRequests(), test_support::sampleProductFiles().size());
    if (platform::kPathSeparator == '/') {
      std::string path = std::string(c.folder) + c.file;
      for (char& ch : path)
        ch = ch == '\\' ? '/' : ch;
      EXPECT_FALSE(fs::exists(installed(path))) << path;
      EXPECT_FALSE(fs::exists(installed("..") / "escape.txt"));
    }
  }
}

// A package whose archive holds, beside its file, an entry that is refused
// is not put in place: the run ends with 2, the rest is installed.
TEST_F(RefusedItemsRunTest, APackageWithARefusedEntryEndsWith2) {
  const std::string readme =
      readFile(test_support::sampleProductFolder() + "/data/readme.txt");
  ASSERT_FALSE(readme.empty());
  const struct {
    const char* name;
    const wchar_t* entry;
  } cases[] = {
      {"climbs out", L"../escape.txt"},         {"a device", L"CON"},
      {"a device in a folder", L"sub/nul.txt"}, {"a trailing dot", L"name."},
      {"a forbidden character", L"a|b.txt"},
  };
  const size_t item =
      published_.rfind("<item>", published_.find("<file>readme.txt</file>"));
  ASSERT_NE(item, std::string::npos) << published_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> archive = test::make7z(
        {{L"readme.txt.tmp", test::ArchiveEntry::kFile, readme, L""},
         {c.entry, test::ArchiveEntry::kFile, "refused", L""}});
    const std::string bytes(archive.begin(), archive.end());
    ASSERT_TRUE(maker_->put(maker_->packagePath("data/readme.txt"), bytes));
    // The manifest publishes this package: its size and SHA-256, and the
    // unpacked file's digest as before.
    std::string manifest = published_;
    const size_t size = manifest.find("<size>", item) + 6;
    manifest.replace(size, manifest.find("</size>", size) - size,
                     std::to_string(bytes.size()));
    manifest.replace(manifest.find("<sha256>", item) + 8, 64, sha256Hex(bytes));
    ASSERT_TRUE(maker_->putManifest(manifest));

    expectIncompleteRun(runSilent(), {"data/readme.txt"});
    const std::string text = log();
    EXPECT_NE(text.find("decompress 7z from memory failed"), std::string::npos)
        << text;
    EXPECT_NE(text.find("readme.txt not placed: its package has entries that "
                        "were refused or not written\n"),
              std::string::npos)
        << text;
    EXPECT_FALSE(fs::exists(installed("data/readme.txt.tmp")));
  }
}

// Two items with one target, as Windows compares paths, make the manifest
// malformed: the run ends with 3, its failure event says so, the log names
// the target, and no package is asked for.
TEST_F(RefusedItemsRunTest, TwoItemsWithOneTargetEndWith3AndNothingIsFetched) {
  const std::string sep(1, platform::kPathSeparator);
  const struct {
    const char* name;
    std::string items;
    std::string target;  // as logged
  } cases[] = {
      {"the same item twice", item("data\\", "readme.txt"),
       "data" + sep + "readme.txt"},
      {"other letter case and separators", item("DATA/", "ReadMe.TXT"),
       "DATA" + sep + "ReadMe.TXT"},
      {"a path with a dot component", item("", "data\\.\\readme.txt"),
       "data" + sep + "readme.txt"},
      // Д and д in code page 936 (the log file is UTF-8): two new items,
      // one file for Windows.
      {"Cyrillic letters of two cases",
       item("", "\xA7\xA5.txt") + item("", "\xA7\xD5.txt"), "\xD0\xB4.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(maker_->putManifest(withItems(c.items)));
    EXPECT_EQ(runSilent(), 3);
    EXPECT_EQ(packageRequests(), 0u);
    EXPECT_NE(log().find(" have one target " + c.target +
                         ": the manifest is refused\n"),
              std::string::npos)
        << log();
    std::vector<std::string> failures;
    for (const AnalyticsEvent& event : maker_->events()) {
      EXPECT_NE(event.name, "installer_finish");
      if (event.name == "installer_fail")
        failures.push_back(event.properties["error_text"].asString());
    }
    EXPECT_EQ(failures, std::vector<std::string>{"install failed err:3"});
    EXPECT_FALSE(fs::exists(installed("Korvel.exe")));
  }
}

}  // namespace
}  // namespace e2e
}  // namespace korvel
