// What the end-to-end tests of the installer share: the maker's side of one
// run on the local maker server, the installer's world on this machine,
// the installer program started as a child process, and the checks of a
// finished install.
//
// The maker's side is one namespace of the server: the installer is given
// the server base "<server>/files/<ns>" (KORVEL_SERVER), so its skin, setup
// dictionary, download manifest, packages, product info, icon assets,
// install report and analytics events all live in the namespace, and tests
// run side by side without meeting. The skin, the sample product and the
// assets are uploaded into it; the API answers and a standing fault on the
// manifest are set per test.
//
// The installer's world: on POSIX a fresh registry, runtime, Program Files
// (with a blank in its name), desktop and temporary folder per test; on
// Windows the Wine prefix's registry and folders, so every product id a
// test installs is removed again (keys, install folder, shortcut) when the
// world goes.

#ifndef TESTS_E2E_RUN_SUPPORT_H_
#define TESTS_E2E_RUN_SUPPORT_H_

#include <json/json.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/registry.h"
#include "platform_test_support.h"
#include "support/maker_server.h"
#include "support/sample_product.h"
#include "support/test_signing.h"

namespace korvel {
namespace e2e {

// The installer program of this build, and files of the source tree, as
// this program opens them (under Wine through drive Z:).
std::string installerProgram();
std::string defaultSkinArchive();
std::string ownIconFile();
std::string assetImageFile();

// File names that an address cannot carry raw (UTF-8): a blank, Chinese
// letters in a name and in a folder, and '%', '#', '&', '+'.
std::vector<std::string> awkwardFileNames();

// The sample product copied into `folder` (UTF-8), its start record left
// out, with a small file added under each of `names`. False when a copy or
// a write fails.
bool makeProductWith(const std::string& folder,
                     const std::vector<std::string>& names);

// The value of `key` in a desktop entry (the POSIX shortcut); empty when
// it has none.
std::string desktopValue(const std::string& text, const std::string& key);
// The program an Exec line starts: its first word, unquoted.
std::string execProgram(const std::string& exec);

// A file's bytes; empty when it cannot be read.
std::string readFile(const std::string& path);

// One event the analytics receiver accepted.
struct AnalyticsEvent {
  std::string appId;
  std::string name;
  Json::Value properties;
};

// What the analytics receiver got, in counts only (for runs of many events).
struct AnalyticsSummary {
  int64_t events = 0;       // accepted
  int64_t rejected = 0;     // refused
  int64_t connections = 0;  // the connections the accepted events came on
  std::map<std::string, int64_t> names;  // accepted events by name
};

// The maker's side of one run: a namespace of the local maker server.
class MakerSpace {
 public:
  explicit MakerSpace(const test_support::ServerSpace& space);
  // Forgets the namespace's API requests, answers and analytics events.
  ~MakerSpace();
  MakerSpace(const MakerSpace&) = delete;
  MakerSpace& operator=(const MakerSpace&) = delete;

  // What "{server}" stands for in this run.
  std::string serverBase() const;

  // The default skin as the "korvel" skin of both environments (every
  // product id falls back to it).
  bool publishSkin() const;
  // The sample product: packages, manifest and download settings.
  bool publishProduct(std::string* error);
  // The path in the namespace of the package of the product's file `file`
  // (UTF-8, '/' between levels) that the last publishProduct put there:
  // "download/files/<sha256>/<name>". Empty, with a test failure, when it
  // published none.
  std::string packagePath(const std::string& file) const;
  // The two icon asset files of asset base name `baseName`.
  bool publishAssets(const std::string& baseName,
                     const std::string& icon,
                     const std::string& image) const;
  bool put(const std::string& path, const std::string& bytes) const;
  // The download manifest `text`, signed by the test key with `terms`.
  bool putManifest(const std::string& text,
                   const test_support::SignatureTerms& terms =
                       test_support::SignatureTerms()) const;
  // The bytes of a file of the namespace; empty when it cannot be read.
  std::string fetch(const std::string& path) const;

  // The API server answers `kind` ("dictionary", "productinfo", "report")
  // with `body` and `status` from now on.
  bool setAnswer(const std::string& kind,
                 const std::string& body,
                 int status = 200) const;
  // Every request of the namespace's `path` gets the fault `switches` (see
  // ServerSpace::setStandingFault: a path ending in "/" is a folder).
  bool setStandingFault(const std::string& path,
                        const std::string& switches) const;

  // The API requests the server kept, in arrival order (kind, environment,
  // headers, body, signature, version, app, problem).
  std::vector<Json::Value> apiRequests() const;
  // The analytics events accepted so far, in arrival order; the reasons of
  // refused ones go to `rejected` when given.
  std::vector<AnalyticsEvent> events(
      std::vector<std::string>* rejected = nullptr) const;
  // The same in counts; all zero when it cannot be read.
  AnalyticsSummary eventSummary() const;
  // Waits at most `timeoutMs` for an event named `name`.
  bool waitForEvent(const std::string& name, int timeoutMs) const;
  // Forgets the API requests, answers and events so far.
  void forgetReceived() const;

  // The server's log of the namespace's file requests (paths relative to
  // the namespace: "skins/production/korvel.zip").
  std::vector<test_support::RequestRecord> fileRequests() const;

 private:
  const test_support::ServerSpace& space_;
  test_support::PublishedProduct published_;
};

// The installer's machine for one test (see the header comment).
class InstallerWorld {
 public:
  explicit InstallerWorld(const MakerSpace& maker);
  ~InstallerWorld();
  InstallerWorld(const InstallerWorld&) = delete;
  InstallerWorld& operator=(const InstallerWorld&) = delete;

  // A copy of the installer program named `fileName`, in a folder of the
  // test.
  std::string installerCopy(const std::string& fileName);

  // The product folder a silent install of `productId` uses, with its
  // trailing separator; the product's key, folder and the shortcut named
  // `displayName` (UTF-8) are removed when the world goes.
  std::string installDir(const std::string& productId);
  void removeAfterwards(const std::string& productId,
                        const std::string& displayName);

  // The desktop shortcut for `displayName` (UTF-8).
  std::string shortcutPath(const std::string& displayName) const;

  // POSIX: moves Program Files and the desktop to new folders of the test
  // named `programFiles` and `desktop` (UTF-8), for the rest of the world's
  // life. False on Windows, whose folders are the prefix's.
  bool moveKnownFolders(const std::string& programFiles,
                        const std::string& desktop);
  // The folder Program Files was moved to (UTF-8); empty before a move.
  const std::string& movedProgramFiles() const { return movedProgramFiles_; }

  // Switches the test environment on in the current user's registry.
  bool enableTestEnvironment();

  // The installer's temporary folder (UTF-8), which holds its work folder.
  std::string tempFolder() const { return work_.file("tmp"); }

 private:
  test::PlatformSandbox sandbox_;
  test::TempDir work_;
  test::ScopedEnvironment server_;
  test::ScopedEnvironment tmp_;
  test::ScopedEnvironment temp_;
  std::vector<std::unique_ptr<test::ScopedEnvironment>> movedFolders_;
  std::string movedProgramFiles_;
  struct Product {
    std::string id;
    std::string displayName;
  };
  std::vector<Product> products_;
  bool testEnvironment_ = false;
};

// A test of whole runs: the maker's side with the default skin published,
// and the installer's world; both go with the test.
class RunTest : public test_support::MakerServerTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Publishes the sample product: packages, manifest and settings.
  void publishProduct();

  std::unique_ptr<MakerSpace> maker_;
  std::unique_ptr<InstallerWorld> world_;
};

// A child process of the test, ended (if it still runs) with the scope.
struct InstallerExit {
  bool ended = false;
  int code = -1;
  int milliseconds = 0;
};
platform::ProcessId startInstaller(const std::string& program,
                                   const std::vector<std::string>& args);
InstallerExit waitForInstaller(platform::ProcessId id, unsigned timeoutMs);

// Waits at most `timeoutMs` for `condition`, asking every 50 ms; false when
// it never held.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);

// A registry value as stored: its type and exact bytes.
struct RegValue {
  bool found = false;
  uint32_t type = 0;
  std::string bytes;
};
// Reads value `name` (null: the default value) of `key` in the 32-bit
// view, where the installer writes.
RegValue readRegistry(platform::RegistryHive hive,
                      const std::string& key,
                      const char* name);
// A REG_SZ value holding `ansi` and its NUL.
RegValue textValue(const std::string& ansi);
bool operator==(const RegValue& a, const RegValue& b);
std::ostream& operator<<(std::ostream& out, const RegValue& value);

// The installed product's recorded starts, once at least `count` are there
// (or the time is up).
struct ProductStart {
  std::vector<std::string> arguments;
  std::string workingFolder;
};
std::vector<ProductStart> waitForProductStarts(const std::string& installDir,
                                               size_t count,
                                               int timeoutMs);

// What a finished install must have left, and the checks of it.
struct ExpectedInstall {
  std::string productId = "korvel";
  std::string nameTag2 = "default";
  std::string nameTag3 = "official";
  std::string nameTag4 = "official";
  std::string nameTag5 = "none";
  std::string displayName = "Korvel";    // UTF-8
  std::string assetBaseName = "korvel";  // UTF-8
  // The installer wrote its own icon (no product id in its file name);
  // otherwise the asset files hold these bytes.
  bool ownIcon = true;
  std::string iconBytes;
  std::string imageBytes;
  bool shortcut = true;
  bool testEnvironment = false;
};

// Every file below `productFolder` (UTF-8) in place below `installDir` (the
// program's own path), byte for byte under its own name.
void expectSameFiles(const std::string& productFolder,
                     const std::string& installDir);

// Every product file in place (`except` aside), byte for byte.
void expectProductFiles(const std::string& installDir,
                        const std::vector<std::string>& except = {});
// The URL protocol key, its command and the registration key with every
// value, and the marker file.
void expectRegistration(const std::string& installDir,
                        const ExpectedInstall& expected);
// The icon file, the second asset and the shortcut (or none).
void expectIconAndShortcut(const InstallerWorld& world,
                           const std::string& installDir,
                           const ExpectedInstall& expected);
// The product started once from its folder with its quoted path alone.
void expectProductStarted(const std::string& installDir);
// The start, timings and finish events of the environment's project, and
// no failure.
void expectInstallEvents(const MakerSpace& maker,
                         const ExpectedInstall& expected);
// The dictionary, product-info and report requests of the environment,
// signed with its keys, and the report's body.
void expectApiRequests(const MakerSpace& maker,
                       const ExpectedInstall& expected);
// Every skin request went to the environment's skin address.
void expectSkinRequests(const MakerSpace& maker, bool testEnvironment);

}  // namespace e2e
}  // namespace korvel

#endif  // TESTS_E2E_RUN_SUPPORT_H_
