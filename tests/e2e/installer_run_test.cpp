// The installer program end to end: started as a child process against the
// local maker server, on Linux and as the Windows executable under wine64,
// and judged by what it leaves behind and what the servers received.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/text_codec.h"
#include "platform/window_link.h"
#include "platform_test_support.h"
#include "run_support.h"
#include "support/maker_server.h"
#include "support/sample_product.h"
#include "support/test_signing.h"
#include "telemetry/event_posting.h"
#include "ui/main_wnd.h"

namespace korvel {
namespace e2e {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;

// A whole install takes a fraction of a second on Linux and a few seconds
// under Wine; the limits are for a loaded machine.
constexpr unsigned kInstallLimitMs = 90000;
constexpr int kWaitLimitMs = 30000;

// A product id no other test (or earlier run in the same Wine prefix) uses.
std::string uniqueProductId() {
  std::random_device device;
  std::ostringstream id;
  id << "kve2e" << std::hex << (device() & 0xFFFFFF);
  return id.str();
}

bool isUtf8(const std::string& name) {
  return platform::wideToUtf8(platform::utf8ToWide(name)) == name;
}

// The default skin with its entry `name` (replaced when the skin has one)
// unpacking to `size` zero bytes, deflated: a small archive that would
// unpack to far more than it holds. Written a block at a time to `path`.
bool writeSkinBomb(const std::string& path,
                   const std::string& name,
                   int64_t size) {
  struct archive* in = archive_read_new();
  archive_read_support_format_zip(in);
  struct archive* out = archive_write_new();
  archive_write_set_format_zip(out);
  archive_write_zip_set_compression_deflate(out);
  bool ok = archive_read_open_filename(in, defaultSkinArchive().c_str(),
                                       1 << 16) == ARCHIVE_OK &&
            archive_write_open_filename(out, path.c_str()) == ARCHIVE_OK;
  std::vector<char> block(1 << 20, '\0');
  struct archive_entry* entry = nullptr;
  while (ok && archive_read_next_header(in, &entry) == ARCHIVE_OK) {
    if (name == archive_entry_pathname(entry))
      continue;
    ok = archive_write_header(out, entry) == ARCHIVE_OK;
    for (la_ssize_t n = 0;
         ok && (n = archive_read_data(in, block.data(), block.size())) != 0;) {
      ok = n > 0 &&
           archive_write_data(out, block.data(), static_cast<size_t>(n)) == n;
    }
  }
  std::fill(block.begin(), block.end(), '\0');
  struct archive_entry* bomb = archive_entry_new();
  archive_entry_set_pathname(bomb, name.c_str());
  archive_entry_set_size(bomb, size);
  archive_entry_set_filetype(bomb, AE_IFREG);
  archive_entry_set_perm(bomb, 0644);
  ok = ok && archive_write_header(out, bomb) == ARCHIVE_OK;
  archive_entry_free(bomb);
  for (int64_t left = size; ok && left > 0;) {
    const size_t n = static_cast<size_t>(
        std::min<int64_t>(left, static_cast<int64_t>(block.size())));
    ok = archive_write_data(out, block.data(), n) == static_cast<la_ssize_t>(n);
    left -= static_cast<int64_t>(n);
  }
  ok = archive_write_close(out) == ARCHIVE_OK && ok;
  archive_write_free(out);
  archive_read_free(in);
  return ok;
}

class InstallerRunTest : public RunTest {
 protected:
  // Runs `program` with `args` to its end; the exit code.
  int run(const std::string& program, const std::vector<std::string>& args) {
    const platform::ProcessId id = startInstaller(program, args);
    test::ProcessGuard guard(id);
    EXPECT_NE(id, 0u) << program;
    if (id == 0)
      return -1;
    const InstallerExit exit = waitForInstaller(id, kInstallLimitMs);
    EXPECT_TRUE(exit.ended) << "the installer did not end";
    return exit.code;
  }

  // The <url> element of the published manifest's first item: an address
  // that the maker server serves. Empty when there is none.
  std::string firstUrlElement() const {
    const std::string manifest = maker_->fetch(kManifestPath);
    const size_t url = manifest.find("<url>");
    const size_t urlEnd = manifest.find("</url>", url);
    if (url == std::string::npos || urlEnd == std::string::npos)
      return std::string();
    return manifest.substr(url, urlEnd + 6 - url);
  }

  static constexpr const char* kManifestPath = "download/korvel_manifest.xml";

  // How many package requests the maker server has seen.
  size_t packageRequests() const {
    size_t count = 0;
    for (const auto& record : maker_->fileRequests())
      count += record.path.compare(0, 9, "download/") == 0 ? 1 : 0;
    return count;
  }

  // How many package files (not the manifest or settings) it has served.
  size_t packageFileRequests() const {
    size_t count = 0;
    for (const auto& record : maker_->fileRequests())
      count += record.path.compare(0, 15, "download/files/") == 0 ? 1 : 0;
    return count;
  }

  // What a run showed of itself while it ran, read from the process.
  struct Watched {
    bool ended = false;
    int code = -1;
    size_t peakBytes = 0;      // its peak resident memory
    size_t mostThreads = 0;    // the most threads it had at one reading
    int64_t milliseconds = 0;  // from its start to its end (or the limit)
  };

  // Runs the installer with `args` to its end (at most `limitMs`), reading
  // its peak memory and its threads every 20 ms.
  Watched runWatched(const std::vector<std::string>& args,
                     unsigned limitMs = kInstallLimitMs) {
    Watched watched;
    const platform::ProcessId id = startInstaller(installerProgram(), args);
    test::ProcessGuard guard(id);
    EXPECT_NE(id, 0u);
    if (id == 0)
      return watched;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(limitMs);
    while (!watched.ended && std::chrono::steady_clock::now() < deadline) {
      watched.peakBytes =
          std::max(watched.peakBytes, platform::processPeakResidentBytes(id));
      watched.mostThreads =
          std::max(watched.mostThreads, platform::processThreadCount(id));
      watched.ended = platform::waitForProcessExit(id, 20, &watched.code);
    }
    watched.milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_TRUE(watched.ended) << "the installer did not end";
    return watched;
  }

  // Publishes a manifest of `count` items whose packages are all missing:
  // addresses beside the published packages, under a folder that is not.
  void putMissingItems(int count) {
    const std::string element = firstUrlElement();
    ASSERT_FALSE(element.empty());
    const std::string first = element.substr(5, element.size() - 11);
    const std::string base = first.substr(0, first.rfind('/') + 1) + "missing/";
    std::string manifest =
        "<?xml version=\"1.0\" encoding=\"GBK\"?><manifest>\n";
    manifest.reserve(static_cast<size_t>(count) * 280);
    const std::string sha256 = test_support::sha256Element("x");
    for (int i = 0; i < count; ++i) {
      const std::string name = "f" + std::to_string(i) + ".dat";
      manifest += "<item><folder>m</folder><file>" + name +
                  "</file><md5>d41d8cd98f00b204e9800998ecf8427e</md5>" +
                  sha256 + "<url>" + base + name +
                  ".7z</url><size>1</size></item>\n";
    }
    manifest += "</manifest>\n";
    ASSERT_TRUE(maker_->putManifest(manifest));
  }

  // The events that a run's log (`log`) says it dropped at its end: 0
  // without the line, -1 when there is more than one or it is malformed.
  // The download stage's milliseconds, as the run's log line gives them;
  // -1 without the line.
  static int64_t loggedDownloadMs(const std::string& log) {
    static const std::string kStart = "=================== download time ";
    const size_t at = log.find(kStart);
    if (at == std::string::npos)
      return -1;
    return std::strtoll(log.c_str() + at + kStart.size(), nullptr, 10);
  }

  static int64_t droppedEvents(const std::string& log) {
    static const std::string kStart = "\nanalytics: ";
    static const std::string kEnd =
        " events not sent by the end of the run, dropped\n";
    int64_t dropped = 0;
    int lines = 0;
    for (size_t at = log.find(kStart); at != std::string::npos;
         at = log.find(kStart, at + 1)) {
      const char* const number = log.c_str() + at + kStart.size();
      char* rest = nullptr;
      dropped = std::strtoll(number, &rest, 10);
      if (rest == number ||
          log.compare(rest - log.c_str(), kEnd.size(), kEnd) != 0)
        return -1;
      ++lines;
    }
    return lines > 1 ? -1 : dropped;
  }

  // Every one of the `posted` events of a run either reached the receiver
  // or is counted in the log as dropped (the one cut short at the end may
  // be both), and none was refused.
  static void expectEveryEventAccountedFor(const AnalyticsSummary& summary,
                                           int64_t dropped,
                                           int64_t posted) {
    EXPECT_GE(dropped, 0);
    EXPECT_EQ(summary.rejected, 0);
    EXPECT_GE(summary.events + dropped, posted)
        << summary.events << " received, " << dropped << " dropped";
    EXPECT_LE(summary.events + dropped, posted + 1)
        << summary.events << " received, " << dropped << " dropped";
  }

  // Checks that a watched run ended with `code` within `peakLimit` bytes
  // (not under sanitizers, whose shadow memory is not the program's).
  static void expectEnded(const Watched& watched, int code, size_t peakLimit) {
    ASSERT_TRUE(watched.ended);
    EXPECT_EQ(watched.code, code);
    EXPECT_GT(watched.peakBytes, 0u);
#ifndef KORVEL_SANITIZED
    EXPECT_LT(watched.peakBytes, peakLimit);
#else
    (void)peakLimit;
#endif
  }

  // A silent install with `args` from `program`, then every check of it.
  void installAndCheck(const std::string& program,
                       const std::vector<std::string>& args,
                       const ExpectedInstall& expected) {
    const std::string dir = world_->installDir(expected.productId);
    world_->removeAfterwards(expected.productId, expected.displayName);
    // The open command and the uninstall string must hold a blank.
    ASSERT_NE(dir.find(' '), std::string::npos) << dir;
    ASSERT_EQ(run(program, args), 0);
    expectProductFiles(dir);
    expectRegistration(dir, expected);
    expectIconAndShortcut(*world_, dir, expected);
    expectProductStarted(dir);
    expectInstallEvents(*maker_, expected);
    expectApiRequests(*maker_, expected);
    expectSkinRequests(*maker_, expected.testEnvironment);
  }
};

TEST_F(InstallerRunTest, SilentInstallPutsEverythingInPlaceAndStartsIt) {
  publishProduct();
  // No product id in the file name: "korvel", and the installer's own icon.
  installAndCheck(installerProgram(), {"-slient"}, ExpectedInstall());
}

TEST_F(InstallerRunTest, NoShortcutSkipsTheShortcutAndNothingElse) {
  publishProduct();
  ExpectedInstall expected;
  expected.shortcut = false;
  // Switches match in any letter case.
  installAndCheck(installerProgram(), {"-SLIENT", "-NoShortcut"}, expected);
}

TEST_F(InstallerRunTest, TheFileNameCarriesTheProductIdAndFourParameters) {
  publishProduct();
  ExpectedInstall expected;
  expected.productId = uniqueProductId();
  expected.nameTag2 = "store42";
  expected.nameTag3 = "web";
  expected.nameTag4 = "partner";
  expected.nameTag5 = "ref7";
  // A display name the ANSI code page holds, with a blank: it names the
  // shortcut and the registry values in that code page.
  expected.displayName = "科尔维尔 " + expected.productId.substr(5);
  expected.assetBaseName = expected.productId + "_art";
  expected.ownIcon = false;
  expected.iconBytes = test_support::patternBytes(5000, 7);
  expected.imageBytes = readFile(assetImageFile());
  ASSERT_FALSE(expected.imageBytes.empty());
  ASSERT_TRUE(maker_->publishAssets(expected.assetBaseName, expected.iconBytes,
                                    expected.imageBytes));
  ASSERT_TRUE(maker_->setAnswer(
      "productinfo", "{\"code\": 200, \"data\": {\"displayName\": \"" +
                         expected.displayName + "\", \"assetBaseName\": \"" +
                         expected.assetBaseName + "\"}}"));

  const std::string program =
      world_->installerCopy("KorvelSetup_KVID_" + expected.productId +
                            "~Cstore42~E~S_web~E~R_ref7~E~PTN.exe");
  ASSERT_FALSE(program.empty());
  installAndCheck(program, {"-slient"}, expected);
}

// Program Files and the desktop with Chinese in their names (Program Files
// with a blank too), a Chinese display name (the shortcut's file name) and
// asset base name (the icon's), and a product folder named in Chinese. The
// program keeps them all in code page 936; the POSIX build must hold every
// one under its UTF-8 name, and the shortcut, the registry values and the
// files must name the same folder.
TEST_F(InstallerRunTest, NamesOutsideAsciiAreUtf8OnDiskAndEveryPathAgrees) {
  if (platform::kPathSeparator == '\\')
    GTEST_SKIP() << "Program Files and the desktop are the Wine prefix's";
  ASSERT_TRUE(
      world_->moveKnownFolders("Program Files \xE7\xA8\x8B\xE5\xBA\x8F",
                               "\xE6\xA1\x8C\xE9\x9D\xA2"));  // 程序, 桌面
  publishProduct();
  ExpectedInstall expected;
  expected.productId = uniqueProductId();
  expected.nameTag2 = "store42";
  expected.nameTag3 = "web";
  expected.nameTag4 = "partner";
  expected.nameTag5 = "ref7";
  // 科尔维尔 and 图标
  expected.displayName = "\xE7\xA7\x91\xE5\xB0\x94\xE7\xBB\xB4\xE5\xB0\x94 " +
                         expected.productId.substr(5);
  expected.assetBaseName = "\xE5\x9B\xBE\xE6\xA0\x87_" + expected.productId;
  expected.ownIcon = false;
  expected.iconBytes = test_support::patternBytes(3000, 11);
  expected.imageBytes = readFile(assetImageFile());
  ASSERT_FALSE(expected.imageBytes.empty());
  ASSERT_TRUE(maker_->publishAssets(percentEncoded(expected.assetBaseName),
                                    expected.iconBytes, expected.imageBytes));
  ASSERT_TRUE(maker_->setAnswer(
      "productinfo", "{\"code\": 200, \"data\": {\"displayName\": \"" +
                         expected.displayName + "\", \"assetBaseName\": \"" +
                         expected.assetBaseName + "\"}}"));
  const std::string program =
      world_->installerCopy("KorvelSetup_KVID_" + expected.productId +
                            "~Cstore42~E~S_web~E~R_ref7~E~PTN.exe");
  ASSERT_FALSE(program.empty());
  // Every check by the program's own paths.
  installAndCheck(program, {"-slient"}, expected);

  // Then by the names on disk.
  const std::string dir = world_->installDir(expected.productId);
  const std::string folder = ansiToUtf8(dir);
  ASSERT_NE(folder, dir);
  EXPECT_TRUE(fs::is_regular_file(
      folder + "data/\xE5\x85\xB3\xE5\x8D\xA1/level2.txt"));  // 关卡
  const std::string icon = folder + expected.assetBaseName + ".ico";
  EXPECT_TRUE(fs::is_regular_file(icon));
  // Nothing below the moved folders is named in the code page's bytes.
  for (const platform::KnownFolder known :
       {platform::KnownFolder::kProgramFiles,
        platform::KnownFolder::kDesktop}) {
    const std::string root = ansiToUtf8(platform::knownFolderPath(known));
    ASSERT_TRUE(fs::is_directory(root)) << root;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      // On POSIX the u8string of a path is its bytes as they are.
      EXPECT_TRUE(isUtf8(entry.path().filename().u8string()))
          << entry.path().u8string();
    }
  }

  // The shortcut starts the installed product and shows its icon.
  const std::string link =
      ansiToUtf8(platform::knownFolderPath(platform::KnownFolder::kDesktop)) +
      "/" + expected.displayName + ".desktop";
  const std::string entry = test::readFileBytes(link);
  ASSERT_FALSE(entry.empty()) << link;
  const std::string exec = execProgram(desktopValue(entry, "Exec"));
  EXPECT_EQ(exec, folder + "Korvel.exe");
  EXPECT_TRUE(fs::is_regular_file(exec)) << exec;
  EXPECT_EQ(desktopValue(entry, "Icon"), icon);

  // The registry names the same folder and icon.
  const std::string key =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
      expected.productId;
  const RegValue location =
      readRegistry(RegistryHive::kLocalMachine, key, "InstallLocation");
  const RegValue displayIcon =
      readRegistry(RegistryHive::kLocalMachine, key, "DisplayIcon");
  ASSERT_TRUE(location.found && displayIcon.found);
  EXPECT_EQ(ansiToUtf8(location.bytes.c_str()), folder);
  EXPECT_EQ(ansiToUtf8(displayIcon.bytes.c_str()), icon);
  EXPECT_TRUE(fs::equivalent(ansiToUtf8(location.bytes.c_str()),
                             fs::path(exec).parent_path()));
}

// Names that an address cannot carry raw are asked for percent-encoded,
// by their code-page bytes, and installed under their own names.
TEST_F(InstallerRunTest, NamesThatAnAddressMustEncodeAreInstalled) {
  test::TempDir product("korvel-names-product");
  ASSERT_TRUE(makeProductWith(product.path(), awkwardFileNames()));
  test_support::ProductToPublish publish;
  publish.folder = product.path();
  std::string error;
  ASSERT_TRUE(test_support::publishProduct(server(), publish, &error)) << error;

  const std::string dir = world_->installDir("korvel");
  world_->removeAfterwards("korvel", "Korvel");
  EXPECT_EQ(run(installerProgram(), {"-slient"}), 0);
  expectSameFiles(product.path(), dir);
  bool asked = false;
  for (const auto& record : maker_->fileRequests())
    asked |=
        record.path.find("/readme%20%CB%B5%C3%F7.txt") != std::string::npos;
  EXPECT_TRUE(asked);
}

TEST_F(InstallerRunTest, TheTestEnvironmentFlagMovesEveryRequestToTheTestSide) {
  publishProduct();
  ASSERT_TRUE(world_->enableTestEnvironment());
  ExpectedInstall expected;
  expected.testEnvironment = true;
  installAndCheck(installerProgram(), {"-slient"}, expected);
}

// A silent run is read by the software that started it through the exit
// code: one that cannot install ends with its documented code, after the
// failure event has reached the receiver, and registers nothing.
TEST_F(InstallerRunTest, ASilentRunWhoseManifestFailsEndsWithItsCode) {
  const struct {
    const char* name;
    const char* fault;  // on the manifest; null: a malformed manifest
    int exitCode;
  } cases[] = {
      // The transfer itself fails: headers, no body, connection closed.
      {"manifest unreachable", "drop:0", 6},
      // Every attempt answered with an error page, never read as XML.
      {"manifest answered with 500", "status:500", 6},
      {"manifest not well-formed", nullptr, 3},
  };
  world_->removeAfterwards("korvel", "Korvel");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    maker_->forgetReceived();
    const std::string manifest = "download/korvel_manifest.xml";
    const bool unreachable = c.fault != nullptr;
    if (unreachable) {
      ASSERT_TRUE(maker_->putManifest("<manifest></manifest>"));
      ASSERT_TRUE(maker_->setStandingFault(manifest, c.fault));
    } else {
      ASSERT_TRUE(maker_->setStandingFault(manifest, ""));
      ASSERT_TRUE(maker_->putManifest("<manifest><item></manifest>"));
    }
    EXPECT_EQ(run(installerProgram(), {"-slient"}), c.exitCode);

    // Looked at once, without waiting: the run waited for its events.
    std::vector<std::string> failures;
    for (const AnalyticsEvent& event : maker_->events()) {
      EXPECT_NE(event.name, "installer_finish");
      if (event.name != "installer_fail")
        continue;
      failures.push_back(event.properties["error_text"].asString());
      EXPECT_EQ(event.properties["network_error"], Json::Value(unreachable));
    }
    EXPECT_EQ(failures, std::vector<std::string>{"install failed err:" +
                                                 std::to_string(c.exitCode)});
    EXPECT_FALSE(
        readRegistry(RegistryHive::kClassesRoot, "korvel", nullptr).found);
    EXPECT_FALSE(
        fs::exists(fs::u8path(world_->installDir("korvel") + "Korvel.exe")));
  }
}

// Without a usable skin a silent run has nothing to show its warning to:
// it writes the warning to its log instead of a box that nobody would
// press, and ends at once with a code that is not success.
TEST_F(InstallerRunTest, ASilentRunWithoutAUsableSkinEndsWithoutABox) {
  const struct {
    const char* name;
    const char* fault;
    int exitCode;
  } cases[] = {
      {"no skin at its address", "status:404", 4},
      // An error page is never taken for the skin.
      {"an error page for the skin", "status:503", 4},
  };
  publishProduct();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(
        maker_->setStandingFault("skins/production/korvel.zip", c.fault));
    EXPECT_EQ(run(installerProgram(), {"-slient"}), c.exitCode);
    for (const auto& record : maker_->fileRequests())
      EXPECT_NE(record.path.compare(0, 9, "download/"), 0) << record.path;
    EXPECT_FALSE(
        readRegistry(RegistryHive::kClassesRoot, "korvel", nullptr).found);
  }
}

// The first package answers last, so the others arrive out of manifest
// order and are deployed side by side while it is on its way; one of them
// fails its digest and leaves the rest installed.
TEST_F(InstallerRunTest, APackageThatFailsItsDigestEndsASilentInstallWith2) {
  publishProduct();
  ASSERT_TRUE(
      maker_->setStandingFault(maker_->packagePath("Korvel.exe"), "delay:2"));
  // The manifest promises another digest for one file.
  std::string manifest = maker_->fetch(kManifestPath);
  const size_t item = manifest.find("<file>readme.txt</file>");
  ASSERT_NE(item, std::string::npos) << manifest;
  const size_t md5 = manifest.find("<md5>", item);
  ASSERT_NE(md5, std::string::npos);
  manifest.replace(md5 + 5, 32, std::string(32, '0'));
  ASSERT_TRUE(maker_->putManifest(manifest));

  const std::string dir = world_->installDir("korvel");
  world_->removeAfterwards("korvel", "Korvel");
  EXPECT_EQ(run(installerProgram(), {"-slient"}), 2);
  // Every other file is in place and the finish step ran in full.
  expectProductFiles(dir, {"data/readme.txt"});
  EXPECT_EQ(readRegistry(RegistryHive::kClassesRoot,
                         "korvel\\shell\\open\\command", nullptr),
            textValue("\"" + dir + "Korvel.exe\" \"%1\""));
  expectProductStarted(dir);
  EXPECT_TRUE(maker_->waitForEvent("installer_finish", kWaitLimitMs));
}

// A second run over a complete install fetches no package; a file changed
// on disk since is fetched again, alone, and put right.
TEST_F(InstallerRunTest, ASecondRunFetchesOnlyWhatIsNotInPlace) {
  publishProduct();
  const std::string dir = world_->installDir("korvel");
  world_->removeAfterwards("korvel", "Korvel");
  ASSERT_EQ(run(installerProgram(), {"-slient"}), 0);
  const size_t firstRun = packageFileRequests();
  EXPECT_EQ(firstRun, test_support::sampleProductFiles().size());

  const fs::path readme = fs::u8path(ansiToUtf8(dir)) / "data" / "readme.txt";
  {
    std::ofstream out(readme, std::ios::binary | std::ios::trunc);
    out << "changed since";
  }
  EXPECT_EQ(run(installerProgram(), {"-slient"}), 0);
  ASSERT_EQ(packageFileRequests(), firstRun + 1);
  std::string lastPackage;
  for (const auto& record : maker_->fileRequests()) {
    if (record.path.compare(0, 15, "download/files/") == 0)
      lastPackage = record.path;
  }
  EXPECT_EQ(lastPackage, maker_->packagePath("data/readme.txt"));
  expectProductFiles(dir);

  EXPECT_EQ(run(installerProgram(), {"-slient"}), 0);
  EXPECT_EQ(packageFileRequests(), firstRun + 1);
  expectProductFiles(dir);
}

// An installer killed part way through a 40 MiB download keeps what had
// arrived: the next run fetches only the range that was in flight, and a
// kept package damaged on disk in between, which it fetches again; the
// install is whole and the cache is gone afterwards.
TEST_F(InstallerRunTest, AKilledRunIsResumedFromWhatHadArrived) {
  constexpr int64_t kMiB = 1 << 20;
  test::TempDir product("korvel-resume-product");
  ASSERT_TRUE(makeProductWith(product.path(), {}));
  // Bytes that do not compress, stored as they are: one file fetched in a
  // 16 MiB and an 8 MiB range, and eight of 2 MiB.
  const fs::path data = fs::u8path(product.path()) / "data";
  std::ofstream(data / "big.bin", std::ios::binary)
      << test_support::patternBytes(24 * kMiB, 1);
  for (int i = 0; i < 8; ++i) {
    std::ofstream(data / ("part" + std::to_string(i) + ".bin"),
                  std::ios::binary)
        << test_support::patternBytes(2 * kMiB, 10 + i);
  }
  size_t productFiles = 0;
  for (const auto& item : fs::recursive_directory_iterator(data.parent_path()))
    productFiles += item.is_regular_file() ? 1 : 0;
  test_support::ProductToPublish publish;
  publish.folder = product.path();
  publish.compression = "copy";
  std::string error;
  test_support::PublishedProduct published;
  ASSERT_TRUE(
      test_support::publishProduct(server(), publish, &error, &published))
      << error;
  // The first request of the big file's package stalls after a few bytes:
  // that range is in flight when the installer is killed.
  const std::string big = published.packages.at("data/big.bin");
  ASSERT_TRUE(maker_->setStandingFault(big, "stall:120,stallat:1000,times:1"));

  const std::string dir = world_->installDir("korvel");
  world_->removeAfterwards("korvel", "Korvel");
  const std::string temp = world_->tempFolder();
  {
    const platform::ProcessId id =
        startInstaller(installerProgram(), {"-slient"});
    test::ProcessGuard guard(id);
    ASSERT_NE(id, 0u);
    // Every package but the stalled range's is kept: one file per product
    // file (the big one's other range standing for it).
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (cachedPackages(temp).size() < productFiles &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(cachedPackages(temp).size(), productFiles);
    ASSERT_TRUE(platform::terminateProcess(id, 9));
    int code = 0;
    ASSERT_TRUE(platform::waitForProcessExit(id, kWaitLimitMs, &code));
  }
  uintmax_t keptBytes = 0;
  fs::path damaged;
  for (const auto& [path, size] : cachedPackages(temp)) {
    keptBytes += size;
    // A package of one of the 2 MiB files (stored: 2 MiB and a header).
    // Not the main executable's, which is near that size too but may
    // already be in place, so that the next run never reads its package.
    if (size > 2 * kMiB && size < 2 * kMiB + 4096)
      damaged = path;
  }
  EXPECT_GE(keptBytes, static_cast<uintmax_t>(20 * kMiB));
  ASSERT_FALSE(damaged.empty());
  {
    std::fstream file(damaged, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(kMiB);
    file.put('\x5A');
    file.seekp(kMiB + 1);
    file.put('\xA5');
  }

  const size_t before = maker_->fileRequests().size();
  ASSERT_TRUE(maker_->setStandingFault(big, ""));
  EXPECT_EQ(run(installerProgram(), {"-slient"}), 0);
  expectSameFiles(product.path(), dir);
  const auto requests = maker_->fileRequests();
  std::vector<test_support::RequestRecord> packages;
  for (size_t i = before; i < requests.size(); ++i) {
    if (requests[i].path.compare(0, 15, "download/files/") == 0)
      packages.push_back(requests[i]);
  }
  ASSERT_EQ(packages.size(), 2u);
  int64_t bigBytes = 0;
  for (const auto& request : packages) {
    if (request.path == big) {
      EXPECT_FALSE(request.range.empty());
      bigBytes += request.bytes;
    } else {
      bool isPart = false;
      for (int i = 0; i < 8; ++i) {
        isPart |= request.path == published.packages.at(
                                      "data/part" + std::to_string(i) + ".bin");
      }
      EXPECT_TRUE(isPart) << request.path;
      EXPECT_LE(request.bytes, 3 * kMiB);
    }
  }
  EXPECT_GT(bigBytes, 0);
  EXPECT_LE(bigBytes, 16 * kMiB);
  EXPECT_TRUE(cachedPackages(temp).empty());
  EXPECT_FALSE(fs::exists(fs::u8path(temp) / "KorvelSetup" / "cache"));
}

// A server (or a proxy) that ignores ranges answers the first range of the
// 40 MiB package with all of it: the installer takes that answer as the
// package, asks for none of its other ranges, and installs the product,
// the package's bytes sent about once.
TEST_F(InstallerRunTest, AServerThatIgnoresRangesInstallsALargeFile) {
  constexpr int64_t kMiB = 1 << 20;
  constexpr int64_t kBigSize = 40 * kMiB;
  test::TempDir product("korvel-norange-product");
  ASSERT_TRUE(makeProductWith(product.path(), {}));
  // Bytes that do not compress, stored as they are.
  std::ofstream(fs::u8path(product.path()) / "data" / "big.bin",
                std::ios::binary)
      << test_support::patternBytes(kBigSize, 5);
  test_support::ServerSpace packages;
  test_support::ProductToPublish publish;
  publish.folder = product.path();
  publish.compression = "copy";
  publish.packageSpace = &packages;
  std::string error;
  test_support::PublishedProduct published;
  ASSERT_TRUE(
      test_support::publishProduct(server(), publish, &error, &published))
      << error;
  ASSERT_TRUE(packages.setStandingFault("download/", "norange"));

  const std::string dir = world_->installDir("korvel");
  world_->removeAfterwards("korvel", "Korvel");
  EXPECT_EQ(run(installerProgram(), {"-slient"}), 0);
  expectSameFiles(product.path(), dir);
  const std::string big = published.packages.at("data/big.bin");
  std::vector<std::string> ranges;
  for (const test_support::RequestRecord& record : packages.requests()) {
    if (record.path.size() >= big.size() &&
        record.path.compare(record.path.size() - big.size(), big.size(), big) ==
            0)
      ranges.push_back(record.range);
  }
  EXPECT_EQ(ranges, std::vector<std::string>{"bytes=0-16777215"});
  const int64_t served = packages.linkStats().bodyBytes[big];
  EXPECT_GE(served, kBigSize);
  EXPECT_LE(served, kBigSize + kBigSize / 10);
}

// A package whose address redirects to itself: the installer follows ten
// redirects once, gives up within moments, says why in its log on the line
// before the failure line, installs the rest and ends with 2.
TEST_F(InstallerRunTest, ARedirectLoopFailsItsPackageAtOnceAndSaysSo) {
  publishProduct();
  const std::string package = maker_->packagePath("data/readme.txt");
  ASSERT_TRUE(maker_->setStandingFault(package, "loop"));
  world_->removeAfterwards("korvel", "Korvel");
  test::TempDir logs("korvel loop log");
  const std::string log = logs.file("setup.log");
  EXPECT_EQ(run(installerProgram(), {"-slient", "-log", log}), 2);
  expectProductFiles(world_->installDir("korvel"), {"data/readme.txt"});

  std::vector<test_support::RequestRecord> loop;
  for (const test_support::RequestRecord& record : maker_->fileRequests()) {
    if (record.path == package)
      loop.push_back(record);
  }
  ASSERT_EQ(loop.size(), 11u);
  EXPECT_LT(loop.back().end - loop.front().start, 5.0);
  const std::string text = readFile(log);
  const size_t failed = text.find("#### file down load failed ");
  ASSERT_NE(failed, std::string::npos) << text;
  const size_t why = text.rfind("#### file ", failed - 1);
  ASSERT_NE(why, std::string::npos) << text;
  const std::string reason = text.substr(why, failed - why);
  EXPECT_NE(reason.find("readme.txt failed: "), std::string::npos) << reason;
  EXPECT_NE(reason.find("(Maximum (10) redirects followed); the last "
                        "redirect went to /files/" +
                        server().name() + "/" + package + "\n"),
            std::string::npos)
      << reason;
}

// Deployment tools choose the folder and get a log file: the product goes
// into its sub-folder of the chosen folder, and the log file holds the
// run's lines in UTF-8, after what it held before.
TEST_F(InstallerRunTest, TheFolderAndTheLogFileComeFromTheCommandLine) {
  publishProduct();
  world_->removeAfterwards("korvel", "Korvel");
  test::TempDir chosen("korvel chosen");
  const std::string log = chosen.file("setup log.txt");
  { std::ofstream(log, std::ios::binary) << "before\n"; }
  const std::string folder = chosen.file("Apps");
  ASSERT_EQ(run(installerProgram(), {"-slient", "-dir", folder, "-log", log}),
            0);
  const std::string dir =
      folder + platform::kPathSeparator + "korvel" + platform::kPathSeparator;
  expectProductFiles(dir);
  EXPECT_FALSE(fs::exists(world_->installDir("korvel")));
  const std::string text = readFile(log);
  EXPECT_EQ(text.compare(0, 7, "before\n"), 0) << text;
  EXPECT_NE(text.find("download manager: status 1, finished\n"),
            std::string::npos)
      << text;
  // The analytics records name the missing launcher as 未安装, in UTF-8.
  EXPECT_NE(
      text.find("\"steam_version\":\"\xE6\x9C\xAA\xE5\xAE\x89\xE8\xA3\x85\""),
      std::string::npos)
      << text;
}

// A folder from the command line that cannot hold the product: a file, a
// path below a file, a folder where no level can be made and one that
// exists but takes no file. Root writes wherever permissions say no, so
// the last two are in sysfs, which refuses root too (under Wine through
// drive Z:): nothing can be made in /sys, and /sys/kernel, the product
// folder of the product id "kernel", takes no new file. Each ends a silent
// run with 11 before the download manifest or any package is asked for,
// with a log line that names the folder and why, the failure event and
// nothing registered. A folder that is not there yet, two levels of it,
// is made and installed into, and the probe leaves nothing of its own.
TEST_F(InstallerRunTest, AFolderThatCannotHoldTheProductEndsWith11) {
  publishProduct();
  test::TempDir chosen("korvel chosen");
  const std::string file = chosen.file("a file");
  ASSERT_TRUE(test::writeFileBytes(file, "not a folder"));
  const char separator = platform::kPathSeparator;
  const std::string system =
      separator == '\\' ? std::string("Z:\\sys") : std::string("/sys");
  const std::string kernelInstaller =
      world_->installerCopy("KorvelSetup_KVID_kernel~E.exe");
  ASSERT_FALSE(kernelInstaller.empty());
  world_->removeAfterwards("korvel", "Korvel");
  world_->removeAfterwards("kernel", "Korvel");
  const std::string fresh = chosen.file("new") + separator + "Apps";

  struct Case {
    const char* name;
    std::string program;
    std::string dir;
    int exitCode;
    std::string line;  // the start of the status line
  };
  const std::string status = "download manager: status 11, ";
  const Case cases[] = {
      {"an existing file", installerProgram(), file, 11,
       status + "the install folder " + file + separator + "korvel" +
           separator + " can't be made: " + file + " is not a folder\n"},
      {"below a file", installerProgram(), file + separator + "Apps", 11,
       status + "the install folder " + file + separator + "Apps" + separator +
           "korvel" + separator + " can't be made: " + file +
           " is not a folder\n"},
      {"no level can be made", installerProgram(), system, 11,
       status + "the install folder " + system + separator + "korvel" +
           separator + " can't be made: " + system + separator + "korvel: "},
      {"no file can be made", kernelInstaller, system, 11,
       status + "nothing can be written in the install folder " + system +
           separator + "kernel" + separator + ": "},
      {"not there yet", installerProgram(), fresh, 0, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    maker_->forgetReceived();
    const size_t requestsBefore = maker_->fileRequests().size();
    const std::string log = chosen.file("setup" + std::to_string(i) + ".log");
    ASSERT_EQ(run(c.program, {"-slient", "-dir", c.dir, "-log", log}),
              c.exitCode);
    const std::string text = readFile(log);
    if (c.exitCode == 0) {
      const std::string dir = c.dir + separator + "korvel" + separator;
      expectProductFiles(dir);
      for (const auto& entry :
           fs::recursive_directory_iterator(fs::u8path(ansiToUtf8(dir)))) {
        EXPECT_EQ(entry.path().filename().u8string().find("write_probe"),
                  std::string::npos)
            << entry.path();
      }
      continue;
    }
    const size_t line = text.find(c.line);
    ASSERT_NE(line, std::string::npos) << text;
    // Where the system refused, its reason follows the path.
    if (c.line.back() == ' ') {
      EXPECT_NE(text[line + c.line.size()], '\n') << text;
    }
    const auto requests = maker_->fileRequests();
    for (size_t r = requestsBefore; r < requests.size(); ++r)
      EXPECT_NE(requests[r].path.compare(0, 9, "download/"), 0)
          << requests[r].path;
    std::vector<std::string> failures;
    for (const AnalyticsEvent& event : maker_->events()) {
      EXPECT_NE(event.name, "installer_finish");
      if (event.name == "installer_fail")
        failures.push_back(event.properties["error_text"].asString());
    }
    EXPECT_EQ(failures, std::vector<std::string>{"install failed err:11"});
    EXPECT_FALSE(
        readRegistry(RegistryHive::kClassesRoot, "korvel", nullptr).found);
    EXPECT_FALSE(
        readRegistry(RegistryHive::kClassesRoot, "kernel", nullptr).found);
  }
  EXPECT_EQ(test::readFileBytes(file), "not a folder");
}

// An upgrade whose manifest no longer lists a file removes it (and the
// folder it leaves empty); a file the user added stays. The install record
// lists what the new version installed.
TEST_F(InstallerRunTest, AnUpgradeRemovesWhatTheNewVersionDropped) {
  test::TempDir product("korvel-upgrade-product");
  ASSERT_TRUE(makeProductWith(product.path(), {"plugins/old/gone.dll"}));
  test_support::ProductToPublish publish;
  publish.folder = product.path();
  std::string error;
  ASSERT_TRUE(test_support::publishProduct(server(), publish, &error)) << error;
  const std::string dir = world_->installDir("korvel");
  world_->removeAfterwards("korvel", "Korvel");
  ASSERT_EQ(run(installerProgram(), {"-slient"}), 0);
  const fs::path installed = fs::u8path(ansiToUtf8(dir));
  ASSERT_TRUE(fs::is_regular_file(installed / "plugins" / "old" / "gone.dll"));
  { std::ofstream(installed / "plugins" / "mine.txt") << "the user's"; }

  fs::remove_all(fs::u8path(product.path()) / "plugins" / "old");
  ASSERT_TRUE(test_support::publishProduct(server(), publish, &error)) << error;
  ASSERT_EQ(run(installerProgram(), {"-slient"}), 0);
  expectSameFiles(product.path(), dir);
  EXPECT_FALSE(fs::exists(installed / "plugins" / "old"));
  EXPECT_TRUE(fs::is_regular_file(installed / "plugins" / "mine.txt"));
  const std::string record = readFile(dir + "install_record.json");
  EXPECT_EQ(record.find("gone.dll"), std::string::npos) << record;
  EXPECT_NE(record.find("\"plugins/render.cfg\""), std::string::npos) << record;
}

// An empty file whose package answers 404 is not installed, though its
// size (0) would match what arrived: the silent run says so with 2.
TEST_F(InstallerRunTest, AMissingEmptyFileEndsASilentInstallWith2) {
  publishProduct();
  const std::string url = firstUrlElement();
  std::string manifest = maker_->fetch(kManifestPath);
  const size_t end = manifest.find("</manifest>");
  ASSERT_TRUE(!url.empty() && end != std::string::npos) << manifest;
  manifest.insert(end,
                  "<item><folder></folder><file>empty.txt</file>"
                  "<md5>d41d8cd98f00b204e9800998ecf8427e</md5>" +
                      test_support::sha256Element("") + url +
                      "<size>0</size></item>\n");
  ASSERT_TRUE(maker_->putManifest(manifest));

  const std::string dir = world_->installDir("korvel");
  world_->removeAfterwards("korvel", "Korvel");
  EXPECT_EQ(run(installerProgram(), {"-slient"}), 2);
  expectProductFiles(dir, {});
  EXPECT_FALSE(fs::exists(fs::u8path(dir + "empty.txt")));
}

// An item of the largest size a manifest can give whose package is missing
// costs no memory: the installer ends with 2 having held little at any
// time (its peak, read from the process while it runs).
TEST_F(InstallerRunTest, AMissingItemOfTwoGigabytesEndsWith2AndCostsNoMemory) {
  publishProduct();
  const std::string url = firstUrlElement();
  ASSERT_FALSE(url.empty());
  ASSERT_TRUE(maker_->putManifest(
      "<?xml version=\"1.0\" encoding=\"GBK\"?><manifest><item><folder>"
      "</folder><file>huge.dat</file>"
      "<md5>d41d8cd98f00b204e9800998ecf8427e</md5>" +
      test_support::sha256Element("") + url +
      "<size>2147483647</size></item></manifest>"));

  world_->removeAfterwards("korvel", "Korvel");
  expectEnded(runWatched({"-slient"}), 2, 100u << 20);
}

// A manifest of 100,000 items whose packages are all missing: the installer
// reports each one, ends with 2 within a minute, and never holds more than
// a bounded number of threads or much memory on the way (both read from
// the process). The receiver answers at once, and the events go over one
// connection; what is not sent by the time the run has waited its limit is
// dropped and counted, not waited for.
TEST_F(InstallerRunTest,
       AHundredThousandMissingItemsEndWith2OnBoundedThreadsAndMemory) {
  publishProduct();
  // Every item costs an exchange with the maker server (the package's 404)
  // and one failure event, about a millisecond each. The plain Linux build
  // runs the full figure; a sanitized build and the Windows build under
  // Wine, many times slower per item, run a tenth, which still holds the
  // thread bound to a thousandth of the items.
#if defined(KORVEL_SANITIZED)
  constexpr int kItems = 10000;
#else
  const int kItems = platform::kPathSeparator == '\\' ? 10000 : 100000;
#endif
  putMissingItems(kItems);
  world_->removeAfterwards("korvel", "Korvel");
  test::TempDir logs("korvel many missing");
  const std::string logFile = logs.file("setup.log");
  const Watched watched = runWatched({"-slient", "-log", logFile}, 600000);
  expectEnded(watched, 2, 300u << 20);
  EXPECT_GT(watched.mostThreads, 0u);
  EXPECT_LE(watched.mostThreads, 64u);
  // What the items cost the download (an exchange each with one maker
  // server) depends on the machine; what analytics add beside it may not:
  // the run ends within the download, the final wait's limit (which every
  // wait for analytics shares) and the time to read the manifest and
  // finish. (Before, each event waited on its own: hours for this run.)
  const std::string log = readFile(logFile);
  const int64_t downloadMs = loggedDownloadMs(log);
  ASSERT_GE(downloadMs, 0) << "no download time in the log";
  EXPECT_LT(watched.milliseconds - downloadMs, kPendingEventsLimitMs + 30000)
      << "the run took " << watched.milliseconds << " ms, its download "
      << downloadMs << " ms";

  // The start event, a failure event per item, the timings and the finish
  // event: as many as the receiver took in the time, the rest dropped
  // (on Linux about half of them sent, over one connection).
  AnalyticsSummary summary = maker_->eventSummary();
  const int64_t dropped = droppedEvents(log);
  expectEveryEventAccountedFor(summary, dropped, kItems + 3);
  EXPECT_EQ(summary.names["installer_start"], 1);
  EXPECT_GT(summary.names["installer_download_fail"], kItems / 100);
  EXPECT_LE(summary.connections, 3) << summary.events << " events";
}

// A receiver that never answers costs a run no more than the limit of its
// final wait, not the client's exchange limit once per event: 100 missing
// packages end with 2 within that limit and 30 s, and the events still
// unsent are counted as dropped.
TEST_F(InstallerRunTest, AReceiverThatNeverAnswersCostsARunOneWaitLimit) {
  publishProduct();
  constexpr int kItems = 100;
  putMissingItems(kItems);
  ASSERT_TRUE(maker_->setStandingFault("sync", "delay:600"));
  world_->removeAfterwards("korvel", "Korvel");
  test::TempDir logs("korvel receiver never answers");
  const std::string logFile = logs.file("setup.log");
  const Watched watched =
      runWatched({"-slient", "-log", logFile}, kPendingEventsLimitMs + 60000);
  expectEnded(watched, 2, 100u << 20);
  EXPECT_LT(watched.milliseconds, kPendingEventsLimitMs + 30000);

  // The receiver keeps a record as it arrives, before it does not answer:
  // the first events (whose exchanges ran out of time, and the one cut at
  // the end); every other one was dropped.
  AnalyticsSummary summary = maker_->eventSummary();
  const int64_t dropped = droppedEvents(readFile(logFile));
  expectEveryEventAccountedFor(summary, dropped, kItems + 3);
  EXPECT_EQ(summary.names["installer_start"], 1);
  EXPECT_LE(summary.events, 4);
}

// A skin of about 1.5 MB that unpacks to 1,500 MiB costs only what is
// used: an unused entry is never unpacked and the install goes on; a used
// one over the entry limit fails the run as a broken layout does, before
// any package is asked for. Both within a small peak of memory.
TEST_F(InstallerRunTest, ASkinBombCostsOnlyWhatIsUsed) {
  publishProduct();
  const struct {
    const char* name;
    const char* entry;
    int exitCode;
  } cases[] = {
      {"an unused entry", "images/unused.bin", 0},
      {"the main window's layout", "main_wnd.xml", 1},
  };
  test::TempDir scratch("korvel skin bomb");
  const std::string zip = scratch.file("bomb.zip");
  world_->removeAfterwards("korvel", "Korvel");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeSkinBomb(zip, c.entry, int64_t{1500} << 20));
    const std::string bytes = readFile(zip);
    EXPECT_LT(bytes.size(), 4u << 20);
    ASSERT_TRUE(maker_->put("skins/production/korvel.zip", bytes));
    maker_->forgetReceived();
    const size_t packagesBefore = packageRequests();
    expectEnded(runWatched({"-slient"}), c.exitCode, 100u << 20);
    if (c.exitCode != 0) {
      EXPECT_EQ(packageRequests(), packagesBefore);
    } else {
      expectProductFiles(world_->installDir("korvel"));
    }
  }
}

TEST_F(InstallerRunTest, ASecondStartLeavesAtOnceAndTheFirstGoesOn) {
  publishProduct();
  world_->removeAfterwards("korvel", "Korvel");
  // The first copy waits on its options page for the user.
  const platform::ProcessId first = startInstaller(installerProgram(), {});
  test::ProcessGuard firstGuard(first);
  ASSERT_NE(first, 0u);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(kWaitLimitMs);
  auto windowReady = [&] {
    return !maker_->apiRequests().empty() &&
           platform::findWindowByClass(CMainWnd::className());
  };
  while (!windowReady() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(windowReady()) << "the first copy's window did not open";

  // Its switches reach nobody: no silent install, no request. A silent
  // second copy tells the software that started it that it did nothing.
  const struct {
    std::vector<std::string> args;
    int code;
  } seconds[] = {{{}, 0}, {{"-slient"}, 5}};
  for (const auto& c : seconds) {
    SCOPED_TRACE(c.code);
    const InstallerExit second = waitForInstaller(
        startInstaller(installerProgram(), c.args), kInstallLimitMs);
    ASSERT_TRUE(second.ended);
    EXPECT_EQ(second.code, c.code);
    EXPECT_LT(second.milliseconds, 10000);
  }
  EXPECT_FALSE(platform::waitForProcessExit(first, 0, nullptr))
      << "the first copy ended";
  EXPECT_EQ(maker_->apiRequests().size(), 1u);
  size_t skinRequests = 0;
  for (const auto& record : maker_->fileRequests())
    skinRequests += record.path.compare(0, 6, "skins/") == 0 ? 1 : 0;
  EXPECT_EQ(skinRequests, 1u);
  EXPECT_FALSE(
      fs::exists(fs::u8path(world_->installDir("korvel") + "korvel.pid")));
}

}  // namespace
}  // namespace e2e
}  // namespace korvel
