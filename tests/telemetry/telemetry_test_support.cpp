/*
 * Keeps the telemetry tests away from the user's own registry data and lets them look into the
 * analytics receiver of the test server. A global environment prepares libcurl and a registry root
 * for the whole run, and a ScopedRegistry puts a fresh place over it for one test. Clients send to
 * the address from receiverUrl(), while the tests read the same namespace back over a separate
 * "/_test" address, where inbox() fetches the JSON that records(), rejected() and waitForRecords()
 * pick apart.
 */
#include "telemetry_test_support.h"

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "platform/environment.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/transfer_handle.h"

namespace korvel {
namespace test {

namespace {

constexpr char kRegistryRootVariable[] = "KORVEL_REGISTRY_ROOT";
constexpr char kGidKey[] = "SOFTWARE\\VantrelData";
constexpr char kGidValue[] = "GID";

// Two random numbers in the name keep test programs that run at the same time out of each other's
// folders.
std::string uniqueFolder() {
  std::random_device device;
  std::ostringstream name;
  name << "korvel-telemetry-test-" << std::hex << device() << device();
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / name.str();
  std::filesystem::create_directories(path);
  return path.string();
}

// libcurl's global set-up, as the program does it before any thread runs;
// and, on POSIX, a registry stand-in of this process's own, so that no test
// writes to the user's registry folder (a send may store a GID there).
class TelemetryTestEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    curl_global_init(CURL_GLOBAL_ALL);
    if (platform::kPathSeparator == '/') {
      previousRoot_ = platform::environmentVariable(kRegistryRootVariable);
      root_ = uniqueFolder();
      platform::setEnvironmentVariable(kRegistryRootVariable, root_);
    }
  }
  void TearDown() override {
    // Stays empty where the path separator is not '/', so there is nothing to put back.
    if (root_.empty())
      return;
    platform::setEnvironmentVariable(kRegistryRootVariable, previousRoot_);
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, so leftovers do not fail
    // the run.
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::string root_;
  std::string previousRoot_;
};
// The initializer registers the environment before main() runs, as it must be known before
// RUN_ALL_TESTS(). GoogleTest takes ownership of the object, so nothing here may delete it.
testing::Environment* const telemetryEnvironment =
    testing::AddGlobalTestEnvironment(new TelemetryTestEnvironment);

// Text that does not parse gives a null value, which the readers below treat like an answer with
// no entries.
Json::Value parseJson(const std::string& text) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream stream(text);
  if (!Json::parseFromStream(builder, stream, &root, &errors))
    return Json::Value();
  return root;
}

}  // namespace

std::string dataPath(const std::string& name) {
  std::string path = std::string(KORVEL_TELEMETRY_TEST_DATA) + "/" + name;
  if (platform::kPathSeparator == '\\') {
    // The configured folder must be absolute: without a leading slash, "Z:" plus the path would be
    // relative to that drive's current folder.
    path = "Z:" + path;
    for (char& c : path) {
      if (c == '/')
        c = '\\';
    }
  }
  return path;
}

// Remembers the root in force, which may be that of an outer ScopedRegistry, so nested objects
// must be destroyed in reverse order of creation. In the other branch the GID has to be read
// before its key is deleted.
ScopedRegistry::ScopedRegistry() {
  previousRoot_ = platform::environmentVariable(kRegistryRootVariable);
  if (platform::kPathSeparator == '/') {
    root_ = uniqueFolder();
    platform::setEnvironmentVariable(kRegistryRootVariable, root_);
  } else {
    savedGid_ = readGidValue();
    platform::deleteRegistryTree(platform::RegistryHive::kCurrentUser, kGidKey,
                                 platform::RegistryView::k32Bit);
  }
}

ScopedRegistry::~ScopedRegistry() {
  if (platform::kPathSeparator == '/') {
    platform::setEnvironmentVariable(kRegistryRootVariable, previousRoot_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  } else {
    // Deleting first also removes a GID that the test stored when there was none before.
    platform::deleteRegistryTree(platform::RegistryHive::kCurrentUser, kGidKey,
                                 platform::RegistryView::k32Bit);
    if (savedGid_)
      writeGidValue(*savedGid_);
  }
}

std::optional<std::string> readGidValue() {
  platform::RegistryKey key;
  if (key.open(platform::RegistryHive::kCurrentUser, kGidKey,
               platform::kRegistryRead,
               platform::RegistryView::k32Bit) != platform::RegistryStatus::kOk)
    return std::nullopt;
  uint32_t size = 0;
  // The first query has no buffer and only asks for the size; the second fills the buffer and may
  // correct the size, hence the resize() after it.
  if (key.queryValue(kGidValue, nullptr, nullptr, &size) !=
      platform::RegistryStatus::kOk)
    return std::nullopt;
  std::string bytes(size, '\0');
  if (key.queryValue(kGidValue, nullptr, &bytes[0], &size) !=
      platform::RegistryStatus::kOk)
    return std::nullopt;
  bytes.resize(size);
  return bytes;
}

// Returns void because ASSERT_EQ needs that. A failure leaves only this function, so the caller
// runs on with the test marked as failed. The length passed is that of `bytes`, so a terminating
// NUL counts only if the caller included one.
void writeGidValue(const std::string& bytes) {
  platform::RegistryKey key;
  ASSERT_EQ(
      key.create(platform::RegistryHive::kCurrentUser, kGidKey,
                 platform::kRegistryWrite, platform::RegistryView::k32Bit),
      platform::RegistryStatus::kOk);
  ASSERT_EQ(key.setValue(kGidValue, platform::kRegSz, bytes.data(),
                         static_cast<uint32_t>(bytes.size())),
            platform::RegistryStatus::kOk);
}

// Keeps a reference, so `space` must outlive this object.
ReceiverSpace::ReceiverSpace(const test_support::ServerSpace& space)
    : space_(space) {}

ReceiverSpace::~ReceiverSpace() {
  // Best effort: the server drops everything when it stops anyway.
  const platform::TransferHandle handle = platform::TransferHandle::create();
  if (!handle)
    return;
  CURL* curl = handle.get();
  const std::string url = space_.base() + "/_test/analytics/" + space_.name();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
  // Keeps libcurl from using signals for its timeouts, which would be a hazard in a program with
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_perform(curl);
}

// With the name "n" and the fault "status:500" the address ends in
// "/analytics/n/fault/status:500". The fault text is added as it is, without escaping.
std::string ReceiverSpace::receiverUrl(const std::string& fault) const {
  std::string url = space_.base() + "/analytics/" + space_.name();
  if (!fault.empty())
    url += "/fault/" + fault;
  return url;
}

// A failed request or any status but 200 gives a null value, so waitForRecords() sees no records
// and tries again.
Json::Value ReceiverSpace::inbox() const {
  std::string body;
  long status = 0;
  if (!test_support::plainGet(
          space_.base() + "/_test/analytics/" + space_.name(), &body,
          &status) ||
      status != 200)
    return Json::Value();
  return parseJson(body);
}

std::vector<Json::Value> ReceiverSpace::records() const {
  std::vector<Json::Value> records;
  // The named local keeps the document alive while the loop refers into it. Being const, it yields
  // null for a missing "events" instead of adding the member.
  const Json::Value received = inbox();
  for (const Json::Value& entry : received["events"])
    records.push_back(entry["record"]);
  return records;
}

std::vector<std::string> ReceiverSpace::rejected() const {
  std::vector<std::string> reasons;
  const Json::Value received = inbox();
  for (const Json::Value& entry : received["rejected"])
    reasons.push_back(entry["reason"].asString());
  return reasons;
}

// Looks once before it waits, so a count already reached returns at once. At the deadline it
// returns what has arrived, and it can also return more than `count`, so callers must check the
// size. The deadline is tested between requests only, so a slow request can overrun it.
std::vector<Json::Value> ReceiverSpace::waitForRecords(size_t count,
                                                       double seconds) const {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<Json::Value> found = records();
  while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    found = records();
  }
  return found;
}

// The result refers into `record`, so it must not be used after a temporary record is gone. Only
// the first entry of "data" is looked at.
const Json::Value& eventOf(const Json::Value& record) {
  return record["data"][0];
}

const Json::Value& propertiesOf(const Json::Value& record) {
  return record["data"][0]["properties"];
}

void addCommonProperties(analytics::PropertiesNode* properties) {
  properties->setText("product_id", "korvel");
  properties->setText("device_gid", "12345678");
  properties->setText("installer_version", "25.09.23.1");
  properties->setText("os_version", "10.0.19045");
  properties->setText("steam_version", "0.0.0.0");
}

size_t countLines(const std::string& text, const std::string& prefix) {
  size_t count = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // A line shorter than the prefix compares unequal: of the lines "ab", "a" and "abc", the
    // prefix "ab" counts two. An empty prefix counts every line.
    if (line.compare(0, prefix.size(), prefix) == 0)
      ++count;
  }
  return count;
}

}  // namespace test
}  // namespace korvel
