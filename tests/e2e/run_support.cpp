#include "run_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "common/build_settings.h"
#include "common/registry_values.h"
#include "common/text.h"
#include "download/manifest.h"
#include "install/installer_identity.h"
#include "install/startup_switches.h"
#include "platform/module.h"
#include "platform/shell.h"
#include "support/sample_product.h"

namespace korvel {
namespace e2e {

namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;
using platform::RegistryView;
using test_support::nativePath;

// Also serves as the platform test below: a backslash means Windows.
constexpr char kSep = platform::kPathSeparator;
// The installer's names, as docs/formats.md lists them.
constexpr char kProductExe[] = "Korvel.exe";
// The folder between the program files folder and the product id in installDir.
constexpr char kDefaultFolder[] = "Korvel";
// The product id is appended to this to form the registration key, both for the check and for the
// removal.
constexpr char kRegistrationPrefix[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Text that does not parse gives a null value, never the part read before the error. No error text
// is collected, so a caller cannot tell bad JSON from the JSON text null.
Json::Value parseJson(const std::string& text) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &root, nullptr))
    return Json::Value();
  return root;
}

// A failed request, a status other than 200 and an unreadable body all give a null value. Looking
// up a member of it gives null again and looping over it does nothing, so apiRequests and events
// then report an empty list instead of an error.
Json::Value getJson(const std::string& url) {
  std::string body;
  long status = 0;
  if (!test_support::plainGet(url, &body, &status) || status != 200)
    return Json::Value();
  return parseJson(body);
}

// True only when an answer arrived and its status is exactly the expected one; another 2xx status
// counts as a failure too.
bool request(const std::string& url,
             const char* method,
             const std::string* body,
             long expected) {
  long status = 0;
  return test_support::plainRequest(url, method, body, nullptr, &status) &&
         status == expected;
}

// Takes off one separator at most and leaves an empty string as it is.
std::string withoutTrailingSeparator(const std::string& folder) {
  return !folder.empty() && folder.back() == kSep
             ? folder.substr(0, folder.size() - 1)
             : folder;
}

// A file that cannot be opened reads as an empty string, so a caller that must tell missing from
// empty has to check for the file itself.
std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// Removes a product folder. On Windows a product the installer started may
// still be starting or ending, and its executable cannot be deleted while
// it runs; the removal is tried again until that process is gone, so the
// next test finds no file of this one.
void removeFolder(const std::string& folder) {
  const fs::path path = fs::u8path(folder);
  // A steady clock, so that a change of the system's time neither shortens nor stretches the wait.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    std::error_code error;
    fs::remove_all(path, error);
    // Success is judged by the folder being gone, not by the error of remove_all. A folder that
    // never existed therefore returns on the first pass, which lets the world clean up after a
    // product that was never installed.
    if (!fs::exists(path, error))
      return;
    if (std::chrono::steady_clock::now() >= deadline) {
      // A non-fatal failure: the test is marked as failed, but the cleanup of the world goes on
      // with what remains.
      ADD_FAILURE() << "the product folder " << folder
                    << " could not be removed";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

// UTF-8 names that strain the path from package to disk: blanks, Chinese characters, a file in a
// subfolder, and characters such as %, # and & that have a meaning of their own in a URL and must
// be escaped there.
std::vector<std::string> awkwardFileNames() {
  // 说明 and 数据/资源
  return {"core lib.dll", "readme \xE8\xAF\xB4\xE6\x98\x8E.txt",
          "\xE6\x95\xB0\xE6\x8D\xAE/\xE8\xB5\x84\xE6\xBA\x90.dat",
          "100% #1&+.txt"};
}

// Copies the sample product to a folder and adds one small text file for each name, given in UTF-8
// with '/' between folders. The copy does not overwrite, so a folder that already holds files of
// the product makes it return false; callers that publish again empty the folder first.
bool makeProductWith(const std::string& folder,
                     const std::vector<std::string>& names) {
  std::error_code error;
  fs::copy(fs::u8path(test_support::sampleProductFolder()), fs::u8path(folder),
           fs::copy_options::recursive, error);
  if (error)
    return false;
  // The sample program's record of its starts must not become a file of the product: installed
  // with it, it would be read by waitForProductStarts as starts of this run. A missing record is
  // no error.
  fs::remove(fs::u8path(folder) / test_support::kSampleProductRecord, error);
  for (const std::string& name : names) {
    const fs::path path = fs::u8path(folder) / fs::u8path(name);
    // The error is not looked at here, because a folder that could not be made shows at once as a
    // stream that fails to open.
    fs::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary);
    out << "the file " << name << "\n";
    if (!out)
      return false;
  }
  return true;
}

// The value of `key` in a desktop entry; empty when it has none.
std::string desktopValue(const std::string& text, const std::string& key) {
  // The line break in front keeps a key from matching the end of a longer one: "Name" is not found
  // in "GenericName=". It also means that a key on the very first line is not found; a desktop
  // entry has its group header there.
  const size_t start = text.find("\n" + key + "=");
  if (start == std::string::npos)
    return std::string();
  // Skips the line break, the key and the '='. For "Exec" that is 4 + 2 = 6 characters from the
  // match. On a last line without a line break the length computed below is huge, and substr cuts
  // it at the end of the text.
  const size_t value = start + key.size() + 2;
  return text.substr(value, text.find('\n', value) - value);
}

// The program an Exec line starts: its first word, unquoted.
std::string execProgram(const std::string& exec) {
  // Without a blank, find gives npos and the whole text is the program.
  if (exec.empty() || exec[0] != '"')
    return exec.substr(0, exec.find(' '));
  // The closing quote is searched from index 1, behind the opening one. For "/a b/x" %u in quotes
  // as shown, it stands at index 7, so 6 characters are taken: /a b/x, with its blank.
  return exec.substr(1, exec.find('"', 1) - 1);
}

std::string installerProgram() {
  return nativePath(KORVEL_SETUP_PROGRAM);
}

std::string defaultSkinArchive() {
  return nativePath(KORVEL_DEFAULT_SKIN);
}

std::string ownIconFile() {
  return nativePath(KORVEL_OWN_ICON);
}

std::string assetImageFile() {
  return nativePath(KORVEL_ASSET_IMAGE);
}

// Takes a path in the program's own text encoding, not UTF-8; a UTF-8 path must go through
// utf8ToAnsi first. A file that cannot be opened gives an empty string, just as an empty file
// does.
std::string readFile(const std::string& path) {
  std::ifstream in(fs::u8path(ansiToUtf8(path)), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// MakerSpace

MakerSpace::MakerSpace(const test_support::ServerSpace& space)
    : space_(space) {}

// Clears what the server recorded for this space, so it does not outlive the test.
MakerSpace::~MakerSpace() {
  forgetReceived();
}

// The address the installer is given as its server. It contains the name of the space, which is
// what ties the requests of a run to this test.
std::string MakerSpace::serverBase() const {
  return space_.base() + "/files/" + space_.name();
}

// The same archive goes to both environments, so a run finds a skin in either; expectSkinRequests
// tells by the path which one was used. An archive that reads as empty counts as a failure, so a
// missing build product is not published as an empty skin.
bool MakerSpace::publishSkin() const {
  const std::string skin = readFile(defaultSkinArchive());
  return !skin.empty() && put("skins/production/korvel.zip", skin) &&
         put("skins/test/korvel.zip", skin);
}

bool MakerSpace::publishProduct(std::string* error) {
  return test_support::publishSampleProduct(space_, error, &published_);
}

std::string MakerSpace::packagePath(const std::string& file) const {
  const auto found = published_.packages.find(file);
  if (found == published_.packages.end()) {
    ADD_FAILURE() << "no package of " << file << " was published";
    return std::string();
  }
  return found->second;
}

bool MakerSpace::publishAssets(const std::string& baseName,
                               const std::string& icon,
                               const std::string& image) const {
  return put("assets/" + baseName + ".ico", icon) &&
         put("assets/" + baseName + ".png", image);
}

bool MakerSpace::put(const std::string& path, const std::string& bytes) const {
  return space_.put(path, bytes);
}

// The text is stored as given, even when it is no valid manifest; the terms decide how it is
// signed.
bool MakerSpace::putManifest(const std::string& text,
                             const test_support::SignatureTerms& terms) const {
  return test_support::putSigned(space_, "download/" + kManifestLocalName.str(),
                                 text, terms);
}

// An empty result stands for a failed request, a status other than 200 or an empty file alike.
std::string MakerSpace::fetch(const std::string& path) const {
  std::string body;
  long status = 0;
  if (!test_support::plainGet(space_.fileUrl(path), &body, &status) ||
      status != 200)
    return std::string();
  return body;
}

// Two statuses are at work: the one passed in is what the server will answer the installer with
// for this kind of request, while 204 is the server's confirmation of the setting itself.
bool MakerSpace::setAnswer(const std::string& kind,
                           const std::string& body,
                           int status) const {
  return request(space_.base() + "/_test/api/" + space_.name() + "/answer/" +
                     kind + "?status=" + std::to_string(status),
                 "PUT", &body, 204);
}

bool MakerSpace::setStandingFault(const std::string& path,
                                  const std::string& switches) const {
  return space_.setStandingFault(path, switches);
}

// The list keeps the order in which the server reports the requests; expectApiRequests depends on
// it.
std::vector<Json::Value> MakerSpace::apiRequests() const {
  const Json::Value root =
      getJson(space_.base() + "/_test/api/" + space_.name());
  std::vector<Json::Value> list;
  for (const Json::Value& item : root["requests"])
    list.push_back(item);
  return list;
}

// One record can carry several events in its "data" list, and the app id stands only on the
// record, so it is copied to each of its events. Reasons for rejected records are appended to the
// caller's list, which is not cleared first; null leaves them out.
std::vector<AnalyticsEvent> MakerSpace::events(
    std::vector<std::string>* rejected) const {
  const Json::Value root =
      getJson(space_.base() + "/_test/analytics/" + space_.name());
  std::vector<AnalyticsEvent> list;
  for (const Json::Value& item : root["events"]) {
    const Json::Value& record = item["record"];
    for (const Json::Value& event : record["data"]) {
      AnalyticsEvent e;
      e.appId = record["#app_id"].asString();
      e.name = event["#event_name"].asString();
      e.properties = event["properties"];
      list.push_back(e);
    }
  }
  if (rejected != nullptr) {
    for (const Json::Value& item : root["rejected"])
      rejected->push_back(item["reason"].asString());
  }
  return list;
}

AnalyticsSummary MakerSpace::eventSummary() const {
  const Json::Value root =
      getJson(space_.base() + "/_test/analytics/" + space_.name() + "/summary");
  AnalyticsSummary summary;
  summary.events = root["events"].asInt64();
  summary.rejected = root["rejected"].asInt64();
  summary.connections = root["connections"].asInt64();
  for (const std::string& name : root["names"].getMemberNames())
    summary.names[name] = root["names"][name].asInt64();
  return summary;
}

// Fetches the full list again on each round and looks before it checks the time, so a timeout of 0
// still makes one attempt. An event that arrived before the call counts as well.
bool MakerSpace::waitForEvent(const std::string& name, int timeoutMs) const {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (const AnalyticsEvent& event : events()) {
      if (event.name == name)
        return true;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The results are ignored on purpose: the destructor calls this too, and a server that is already
// gone is no failure of the test.
void MakerSpace::forgetReceived() const {
  request(space_.base() + "/_test/api/" + space_.name(), "DELETE", nullptr,
          204);
  request(space_.base() + "/_test/analytics/" + space_.name(), "DELETE",
          nullptr, 204);
}

// Keeps the requests for files of this space and cuts the common start off their paths:
// "/files/NAME/skins/test/korvel.zip" becomes "skins/test/korvel.zip". API and analytics requests
// do not start with the prefix and drop out.
std::vector<test_support::RequestRecord> MakerSpace::fileRequests() const {
  const std::string prefix = "/files/" + space_.name() + "/";
  std::vector<test_support::RequestRecord> list;
  for (test_support::RequestRecord record : space_.requests()) {
    if (record.path.compare(0, prefix.size(), prefix) != 0)
      continue;
    record.path = record.path.substr(prefix.size());
    list.push_back(record);
  }
  return list;
}

// InstallerWorld

InstallerWorld::InstallerWorld(const MakerSpace& maker)
    : work_("korvel e2e"),
      server_(settings::kServerOverrideVariable, maker.serverBase()),
      tmp_(kSep == '\\' ? "TMP" : "TMPDIR", work_.file("tmp")),
      temp_("TEMP", work_.file("tmp")) {
  // The temporary-folder variables set above only name this folder. It has to exist before an
  // installer is started that puts its temporary files there.
  fs::create_directories(work_.file("tmp"));
}

InstallerWorld::~InstallerWorld() {
  // On POSIX all of this lies in the sandbox; on Windows it is the prefix's.
  std::error_code ignored;
  // The overrides of moveKnownFolders are still in force here, since members are destroyed only
  // after this body. installDir and shortcutPath thus lead to the same folders as during the test.
  for (const Product& product : products_) {
    // Both registry views are cleared, whichever of them an entry was written to. The results are
    // ignored, because a product that was not installed has no keys.
    for (RegistryView view : {RegistryView::k32Bit, RegistryView::k64Bit}) {
      platform::deleteRegistryTree(RegistryHive::kClassesRoot, product.id,
                                   view);
      platform::deleteRegistryTree(RegistryHive::kLocalMachine,
                                   kRegistrationPrefix + product.id, view);
    }
    removeFolder(ansiToUtf8(installDir(product.id)));
    fs::remove(fs::u8path(ansiToUtf8(shortcutPath(product.displayName))),
               ignored);
  }
  if (testEnvironment_) {
    platform::RegistryKey key;
    if (key.open(RegistryHive::kCurrentUser, startupSwitchesKey(),
                 platform::kRegistryWrite,
                 RegistryView::k32Bit) == platform::RegistryStatus::kOk) {
      // Removes only the value that enableTestEnvironment wrote. Left behind, it would switch
      // later runs of the same user to the test environment.
      key.deleteValue(testEnvironmentValueName().c_str());
    }
  }
}

// Puts the installer under another file name in the work folder and replaces an earlier copy of
// that name. An empty string means that the copy failed.
std::string InstallerWorld::installerCopy(const std::string& fileName) {
  const std::string copy = work_.file(fileName);
  std::error_code error;
  fs::copy_file(installerProgram(), copy, fs::copy_options::overwrite_existing,
                error);
  return error ? std::string() : copy;
}

// The result ends with a separator, and the checks append file names to it directly. For the id
// "korvel" on Windows it is the program files folder followed by \Korvel\korvel\.
std::string InstallerWorld::installDir(const std::string& productId) {
  return platform::knownFolderPath(platform::KnownFolder::kProgramFiles) +
         kSep + kDefaultFolder + kSep + productId + kSep;
}

// Only notes the product; the destructor does the removal. It can be called before the install, so
// that a test that fails halfway is cleaned up too, and naming a product twice does no harm.
void InstallerWorld::removeAfterwards(const std::string& productId,
                                      const std::string& displayName) {
  products_.push_back({productId, displayName});
}

// The display name is UTF-8 and is converted here; the path returned is in the program's own
// encoding.
std::string InstallerWorld::shortcutPath(const std::string& displayName) const {
  return platform::knownFolderPath(platform::KnownFolder::kDesktop) + kSep +
         utf8ToAnsi(displayName) + platform::shellLinkExtension();
}

// Gives the program files and desktop folders other names below the work folder. Works only where
// these folders come from the environment, so it returns false on Windows and a test has to handle
// that.
bool InstallerWorld::moveKnownFolders(const std::string& programFiles,
                                      const std::string& desktop) {
  if (kSep == '\\')
    return false;
  const struct {
    const char* variable;
    const std::string& name;
  } folders[] = {{"KORVEL_PROGRAM_FILES", programFiles},
                 {"KORVEL_DESKTOP_DIR", desktop}};
  for (const auto& folder : folders) {
    // The test's own folder is ASCII; the environment takes the program's
    // text and holds it as the system's UTF-8.
    const std::string path = work_.file(folder.name);
    std::error_code error;
    // create_directories returns false for a folder that exists already, so each name must be new:
    // the same name for both folders, or a second call with a used name, fails.
    if (!fs::create_directories(fs::u8path(path), error) || error)
      return false;
    // Kept by the world, so the variable stays set after this loop, for each installer started
    // later.
    movedFolders_.push_back(std::make_unique<test::ScopedEnvironment>(
        folder.variable, utf8ToAnsi(path)));
  }
  movedProgramFiles_ = work_.file(programFiles);
  return true;
}

bool InstallerWorld::enableTestEnvironment() {
  // Noted before the registry is written, so the destructor also cleans up when only part of the
  // writing succeeded.
  testEnvironment_ = true;
  return createRegKey(RegistryHive::kCurrentUser, startupSwitchesKey()) &&
         writeRegText(RegistryHive::kCurrentUser, startupSwitchesKey(),
                      testEnvironmentValueName().c_str(), "enabled");
}

// Processes

void RunTest::SetUp() {
  MakerServerTest::SetUp();
  // The order matters: the maker needs the running server, and the world takes the server address
  // from the maker. The skin is published for every test, since it is the first thing a run
  // downloads.
  maker_ = std::make_unique<MakerSpace>(server());
  world_ = std::make_unique<InstallerWorld>(*maker_);
  ASSERT_TRUE(maker_->publishSkin());
}

void RunTest::TearDown() {
  // The world goes first: it removes the installed products and the settings that point at the
  // maker's space, and only then is the server's record of that space cleared.
  world_.reset();
  maker_.reset();
}

void RunTest::publishProduct() {
  std::string error;
  // A fatal failure leaves only this method. A caller that must not go on wraps the call in
  // ASSERT_NO_FATAL_FAILURE or asks HasFatalFailure.
  ASSERT_TRUE(maker_->publishProduct(&error)) << error;
}

// Returns without waiting for the program to end; the tests treat an id of 0 as a program that did
// not start.
platform::ProcessId startInstaller(const std::string& program,
                                   const std::vector<std::string>& args) {
  return test::startHelper(args, program);
}

// The condition is tested before the time, so it runs at least once even with a timeout of 0. The
// time it takes itself is not cut short, and a slow condition can make the wait longer than the
// limit.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The milliseconds count from this call, not from the start of the process, so a test that
// measures a run must call it right after startInstaller. The exit code means something only when
// "ended" is true.
InstallerExit waitForInstaller(platform::ProcessId id, unsigned timeoutMs) {
  InstallerExit result;
  const auto start = std::chrono::steady_clock::now();
  result.ended = platform::waitForProcessExit(id, timeoutMs, &result.code);
  result.milliseconds =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count());
  return result;
}

// Registry

RegValue readRegistry(RegistryHive hive,
                      const std::string& key,
                      const char* name) {
  RegValue value;
  platform::RegistryKey opened;
  if (opened.open(hive, key, platform::kRegistryRead, RegistryView::k32Bit) !=
      platform::RegistryStatus::kOk)
    return value;
  // The first query passes no buffer and only learns the type and the size; the second fetches the
  // bytes. A null name reads the default value of the key.
  uint32_t size = 0;
  if (opened.queryValue(name, &value.type, nullptr, &size) !=
      platform::RegistryStatus::kOk)
    return value;
  value.bytes.assign(size, '\0');
  // A value of no bytes is complete after the first query and is still reported as found, which
  // differs from a missing value.
  if (size != 0 && opened.queryValue(name, &value.type, &value.bytes[0],
                                     &size) != platform::RegistryStatus::kOk)
    return value;
  // Set only after everything was read, so a failure at any step above returns a value marked as
  // missing.
  value.found = true;
  return value;
}

// Registry text is stored with its terminator, and the comparison is made byte by byte: "korvel"
// is expected as 7 bytes. A value written without the terminator does not match.
RegValue textValue(const std::string& ansi) {
  RegValue value;
  value.found = true;
  value.type = platform::kRegSz;
  value.bytes = ansi + '\0';
  return value;
}

bool operator==(const RegValue& a, const RegValue& b) {
  return a.found == b.found && a.type == b.type && a.bytes == b.bytes;
}

std::ostream& operator<<(std::ostream& out, const RegValue& value) {
  if (!value.found)
    return out << "(missing)";
  // The terminator is shown as '|', so that a failure message tells "korvel|" from a text stored
  // without it.
  std::string shown = value.bytes;
  std::replace(shown.begin(), shown.end(), '\0', '|');
  return out << "type " << value.type << " \"" << ansiToUtf8(shown) << "\"";
}

// Product starts

std::vector<ProductStart> waitForProductStarts(const std::string& installDir,
                                               size_t count,
                                               int timeoutMs) {
  // The folder must end with a separator, as installDir returns it. The count is a minimum: the
  // wait ends as soon as that many starts are recorded, and at the deadline the list is returned
  // with fewer.
  const std::string record = installDir + test_support::kSampleProductRecord;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<test_support::SampleProductStart> starts;
  for (;;) {
    starts = test_support::readSampleProductStarts(record);
    if (starts.size() >= count || std::chrono::steady_clock::now() >= deadline)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<ProductStart> list;
  for (const auto& start : starts)
    list.push_back({start.arguments, start.workingFolder});
  return list;
}

// Checks

void expectProductFiles(const std::string& installDir,
                        const std::vector<std::string>& except) {
  const std::vector<std::string> files = test_support::sampleProductFiles();
  // An empty list would let the loop below pass without having compared anything.
  ASSERT_FALSE(files.empty());
  const fs::path source = fs::u8path(test_support::sampleProductFolder());
  const fs::path target = fs::u8path(ansiToUtf8(installDir));
  for (const std::string& file : files) {
    const fs::path installed = target / fs::u8path(file);
    // An excepted file must really be absent; it is not merely skipped.
    if (std::find(except.begin(), except.end(), file) != except.end()) {
      EXPECT_FALSE(fs::exists(installed)) << file;
      continue;
    }
    std::ifstream in(installed, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::ifstream original(source / fs::u8path(file), std::ios::binary);
    std::ostringstream originalBytes;
    originalBytes << original.rdbuf();
    // Checked apart from the bytes, because a file that is missing reads as empty and would equal
    // an empty original.
    EXPECT_TRUE(in.is_open()) << file << " is not installed";
    // Compared inside EXPECT_TRUE so that a failure prints the file's name and not the whole
    // content of a binary file.
    EXPECT_TRUE(bytes.str() == originalBytes.str())
        << file << " differs from the product's";
  }
}

void expectRegistration(const std::string& installDir,
                        const ExpectedInstall& expected) {
  const std::string& id = expected.productId;
  const std::string exe = installDir + kProductExe;
  // The expected names are UTF-8, while registry text and paths are in the program's own encoding.
  const std::string displayName = utf8ToAnsi(expected.displayName);
  const std::string assetBaseName = utf8ToAnsi(expected.assetBaseName);
  const RegistryHive classes = RegistryHive::kClassesRoot;

  // The URL protocol with the installer's parameters.
  RegValue marker;
  // This value must exist as text but hold no bytes at all. textValue("") would not do here, since
  // it expects one byte, the terminator.
  marker.found = true;
  marker.type = platform::kRegSz;
  const struct {
    const char* name;
    RegValue value;
  } protocol[] = {
      {nullptr, textValue("URL:" + id)},
      {"URL Protocol", marker},
      {"Version", textValue(kInstallerVersion)},
      {"productId", textValue(id)},
      {"Channel", textValue(expected.nameTag2)},
      {"Source", textValue(expected.nameTag3)},
      {"Distribution", textValue(expected.nameTag4)},
      {"Referrer", textValue(expected.nameTag5)},
      {"displayName", textValue(displayName)},
      {"assetBaseName", textValue(assetBaseName)},
  };
  for (const auto& value : protocol) {
    EXPECT_EQ(readRegistry(classes, id, value.name), value.value)
        << "HKCR\\" << id << " " << (value.name ? value.name : "(default)");
  }
  // The open command: the quoted path (with its blank) and the quoted %1.
  EXPECT_EQ(readRegistry(classes, id + "\\shell\\open\\command", nullptr),
            textValue("\"" + exe + "\" \"%1\""));

  // The registration key, in the 32-bit view of the machine's software.
  const std::string key = kRegistrationPrefix + id;
  const struct {
    const char* name;
    std::string text;
  } registration[] = {
      {"DisplayIcon", installDir + assetBaseName + ".ico"},
      {"DisplayName", displayName},
      {"InstallLocation", installDir},
      {"Publisher", "Korvel"},
      {"UninstallString", "\"" + installDir + "Uninstall.exe\""},
      {"QuietUninstallString", "\"" + installDir + "Uninstall.exe\" -slient"},
      {"DisplayVersion", kInstallerVersion},
  };
  for (const auto& value : registration) {
    EXPECT_EQ(readRegistry(RegistryHive::kLocalMachine, key, value.name),
              textValue(value.text))
        << "HKLM\\" << key << " " << value.name;
  }
  const RegValue date =
      readRegistry(RegistryHive::kLocalMachine, key, "InstallDate");
  // Eight characters and the terminator. The text depends on the day of the run, so only its
  // length is checked.
  EXPECT_EQ(date.bytes.size(), 9u) << "HKLM\\" << key << " InstallDate";
  // The sample product's files in KiB, rounded up, and the two flags.
  uintmax_t productBytes = 0;
  for (const std::string& file : test_support::sampleProductFiles())
    productBytes += fs::file_size(
        fs::u8path(test_support::sampleProductFolder()) / fs::u8path(file));
  // Adding 1023 before the division rounds up: 1024 bytes give 2047 / 1024 = 1, while 1025 bytes
  // give 2048 / 1024 = 2. The sizes come from the sample product's own folder, so files the
  // installer adds, such as the uninstaller, must not be counted.
  const struct {
    const char* name;
    uint32_t number;
  } numbers[] = {
      {"EstimatedSize", static_cast<uint32_t>((productBytes + 1023) / 1024)},
      {"NoModify", 1},
      {"NoRepair", 1}};
  for (const auto& value : numbers) {
    RegValue expected;
    expected.found = true;
    expected.type = platform::kRegDword;
    // The number's 4 bytes as they lie in memory, which is how readRegistry returns a DWORD.
    expected.bytes.assign(reinterpret_cast<const char*>(&value.number), 4);
    EXPECT_EQ(readRegistry(RegistryHive::kLocalMachine, key, value.name),
              expected)
        << "HKLM\\" << key << " " << value.name;
  }

  // The marker file: the product id's bytes alone.
  EXPECT_EQ(readFile(installDir + "korvel.pid"), id);
}

void expectIconAndShortcut(const InstallerWorld& world,
                           const std::string& installDir,
                           const ExpectedInstall& expected) {
  const std::string assetBaseName = utf8ToAnsi(expected.assetBaseName);
  const std::string icon = installDir + assetBaseName + ".ico";
  const std::string image = installDir + assetBaseName + ".png";
  // With the installer's own icon no asset was downloaded, so the image must be absent and not
  // just different.
  if (expected.ownIcon) {
    // The installer's own icon group: one 64 x 64 image, 32 bits.
    EXPECT_TRUE(readFile(icon) == readFile(ownIconFile()))
        << icon << " is not the installer's own icon";
    EXPECT_FALSE(fs::exists(fs::u8path(ansiToUtf8(image))));
  } else {
    EXPECT_TRUE(readFile(icon) == expected.iconBytes)
        << icon << " is not the downloaded icon";
    EXPECT_TRUE(readFile(image) == expected.imageBytes)
        << image << " is not the downloaded asset";
  }

  const std::string link = world.shortcutPath(expected.displayName);
  platform::ShellLink shortcut;
  // The path is worked out in both cases, so that a run with -noshortcut is checked for the
  // absence of exactly the file another run would make.
  if (!expected.shortcut) {
    EXPECT_FALSE(fs::exists(fs::u8path(ansiToUtf8(link))))
        << link << " was made despite -noshortcut";
    return;
  }
  ASSERT_TRUE(platform::loadShellLink(link, &shortcut)) << link;
  EXPECT_EQ(shortcut.target, installDir + kProductExe);
  // The fallback keeps "not set" apart from "set to empty": a shortcut without the field yields
  // "(none)" and fails, while an empty argument text passes.
  EXPECT_EQ(shortcut.arguments.value_or("(none)"), "");
  EXPECT_EQ(shortcut.iconPath.value_or("(none)"), icon);
  EXPECT_EQ(shortcut.iconIndex, 0);
  EXPECT_EQ(shortcut.description.value_or("(none)"),
            utf8ToAnsi(expected.displayName));
  EXPECT_EQ(shortcut.showCommand, platform::kShowNormal);
}

// Compares in one direction only: each file of the product must be installed with the same bytes,
// while further files in the installed folder, such as the uninstaller, are allowed.
void expectSameFiles(const std::string& productFolder,
                     const std::string& installDir) {
  const fs::path root = fs::u8path(productFolder);
  const fs::path installed = fs::u8path(ansiToUtf8(installDir));
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file())
      continue;
    // Worked out from the path text alone, without a look at the disk: "data/big.pak" below the
    // product folder is then looked up under the same name in the installed one.
    const fs::path relative = entry.path().lexically_relative(root);
    ++files;
    const fs::path target = installed / relative;
    // Needed besides the comparison of bytes, where a missing target would equal an empty file.
    EXPECT_TRUE(fs::is_regular_file(target)) << target.u8string();
    EXPECT_TRUE(bytesOf(entry.path()) == bytesOf(target)) << target.u8string();
  }
  // A product folder without files would otherwise pass unchecked.
  EXPECT_GT(files, 0u) << productFolder;
}

// Waits up to 30 s for the first start, since the product may still be starting when the installer
// has ended.
void expectProductStarted(const std::string& installDir) {
  const std::vector<ProductStart> starts =
      waitForProductStarts(installDir, 1, 30000);
  ASSERT_EQ(starts.size(), 1u) << "the product did not start once";
  // The first argument is the program's own path, so a single entry means that it was started
  // without any parameters.
  EXPECT_EQ(starts[0].arguments,
            std::vector<std::string>{ansiToUtf8(installDir + kProductExe)});
  std::error_code error;
  // Asks the file system whether both paths name the same folder, so another spelling of the path
  // passes. A folder that does not exist gives false through the error code instead of an
  // exception.
  EXPECT_TRUE(fs::equivalent(
      fs::u8path(starts[0].workingFolder),
      fs::u8path(ansiToUtf8(withoutTrailingSeparator(installDir))), error))
      << starts[0].workingFolder;
}

void expectInstallEvents(const MakerSpace& maker,
                         const ExpectedInstall& expected) {
  // The finish event is waited for before the product starts; the others
  // before the process ends.
  ASSERT_TRUE(maker.waitForEvent("installer_finish", 10000));
  std::vector<std::string> rejected;
  const std::vector<AnalyticsEvent> events = maker.events(&rejected);
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(rejected.empty()) << rejected.front();
  const std::string appId = expected.testEnvironment
                                ? profile::kAnalyticsAppIdTest.str()
                                : profile::kAnalyticsAppIdProduction.str();
  std::vector<std::string> names;
  for (const AnalyticsEvent& event : events) {
    names.push_back(event.name);
    EXPECT_EQ(event.appId, appId) << event.name;
    // An event without the property yields an empty string here and fails the comparison.
    EXPECT_EQ(event.properties["product_id"].asString(), expected.productId)
        << event.name;
    if (event.name == "installer_deploy_times") {
      for (const char* stage :
           {"download_time_ms", "extract_time_ms", "md5_time_ms"}) {
        EXPECT_TRUE(event.properties[stage].isInt()) << stage;
        EXPECT_GE(event.properties[stage].asInt(), 0) << stage;
      }
    }
    if (event.name == "installer_finish") {
      // The JSON type is compared as well: the text "100" would not pass.
      EXPECT_EQ(event.properties["percent"], Json::Value(100));
    }
  }
  // Each of these must come exactly once, so an event sent twice fails as well. Events of other
  // names are allowed, except installer_fail.
  for (const char* name :
       {"installer_start", "installer_deploy_times", "installer_finish"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  }
  EXPECT_EQ(std::count(names.begin(), names.end(), "installer_fail"), 0);
}

void expectApiRequests(const MakerSpace& maker,
                       const ExpectedInstall& expected) {
  const std::vector<Json::Value> requests = maker.apiRequests();
  std::vector<std::string> kinds;
  for (const Json::Value& request : requests)
    kinds.push_back(request["kind"].asString());
  // Kind, number and order must all match, so a repeated request fails too. The check is fatal
  // because the report is taken from index 2 below.
  ASSERT_EQ(kinds,
            (std::vector<std::string>{"dictionary", "productinfo", "report"}));
  const char* environment = expected.testEnvironment ? "test" : "production";
  for (const Json::Value& request : requests) {
    const std::string kind = request["kind"].asString();
    // The server checked the signature with the environment's key.
    EXPECT_EQ(request["environment"].asString(), environment) << kind;
    EXPECT_EQ(request["signature"].asString(), "ok") << kind;
    // The dictionary is asked for under the fixed name "korvel", the later requests under the id
    // of the product.
    EXPECT_EQ(request["app"].asString(),
              kind == "dictionary" ? "korvel" : expected.productId)
        << kind;
  }

  // The report: JsonCpp's styled form, members ordered by name.
  const Json::Value& report = requests[2];
  EXPECT_TRUE(report["problem"].isNull()) << report["problem"].asString();
  const std::string body = report["body"].asString();
  std::smatch mac;
  // The address differs from machine to machine, so only its form is checked: six pairs of
  // upper-case hex digits joined by dashes, such as 0A-1B-2C-3D-4E-5F. The text found is then put
  // into the expected body.
  ASSERT_TRUE(std::regex_search(
      body, mac, std::regex("\"mac\" : \"((?:[0-9A-F]{2}-){5}[0-9A-F]{2})\"")))
      << body;
  // The body is compared to the byte, with its indent of three spaces, the blanks around each
  // colon and the final line break. A change of the JSON writer's settings shows up here.
  EXPECT_EQ(body,
            "{\n"
            "   \"action\" : 1,\n"
            "   \"data\" : {\n"
            "      \"mac\" : \"" +
                mac[1].str() +
                "\",\n"
                "      \"productId\" : \"" +
                expected.productId +
                "\"\n"
                "   }\n"
                "}\n");
}

// Each request for a skin must stay in the folder of its environment, and exactly one must be
// answered with 200. Failed attempts before it are allowed, but a second full download is not.
void expectSkinRequests(const MakerSpace& maker, bool testEnvironment) {
  const std::string folder =
      testEnvironment ? "skins/test/" : "skins/production/";
  int served = 0;
  for (const test_support::RequestRecord& record : maker.fileRequests()) {
    if (record.path.compare(0, 6, "skins/") != 0)
      continue;
    EXPECT_EQ(record.path.compare(0, folder.size(), folder), 0) << record.path;
    if (record.status == 200)
      ++served;
  }
  EXPECT_EQ(served, 1);
}

}  // namespace e2e
}  // namespace korvel
