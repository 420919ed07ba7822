/*
 * Gives each test a namespace of its own on the test server and drives it with plain libcurl.
 * Every request goes through plainRequest, which reports a finished transfer apart from the HTTP
 * status; the ServerSpace methods build an address from the base URL and the space's name, send it
 * and judge the status themselves. Control calls live under /_test/, while the /files/ and /echo/
 * addresses are only built here, for others to fetch. The base URL and name are fixed at
 * construction and the destructor deletes the namespace, so a space must outlive the use of its
 * files.
 */
#include "support/maker_server.h"

#include <curl/curl.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>

#include "common/text.h"
#include "platform/environment.h"
#include "platform/module.h"
#include "platform/transfer_handle.h"

namespace korvel {
namespace test_support {

namespace {

// libcurl's global setup must come before the first handle and run once, even when tests send
// requests from several threads.
void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  // Blank text ends here, so the search from the back below is sure to find a character: " a b\n"
  // gives first 1 and last 3, hence 3 characters.
  if (first == std::string::npos)
    return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// libcurl takes a return value other than the number of bytes offered as a write error and aborts
// the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Reading position in a borrowed string, which must stay alive and unchanged until the transfer
// ends.
struct Upload {
  const std::string* bytes;
  size_t offset;
};

// The offset never passes the string's size, so the subtraction cannot wrap. With a 16384-byte
// buffer, 20000 bytes go out as 16384 and then 3616; a further call returns 0, which libcurl reads
// as the end of the data.
size_t readUpload(char* buffer, size_t size, size_t count, void* source) {
  Upload* upload = static_cast<Upload*>(source);
  const size_t bytes =
      std::min(size * count, upload->bytes->size() - upload->offset);
  std::memcpy(buffer, upload->bytes->data() + upload->offset, bytes);
  upload->offset += bytes;
  return bytes;
}

// The random token separates processes and the counter separates spaces within one process; the
// test's name only makes the server's paths readable.
std::string uniqueName() {
  static std::atomic<unsigned> counter{0};
  static const unsigned long long token = [] {
    std::random_device device;
    return (static_cast<unsigned long long>(device()) << 32) ^ device();
  }();
  std::string test = "test";
  if (const ::testing::TestInfo* info =
          ::testing::UnitTest::GetInstance()->current_test_info()) {
    test = std::string(info->test_suite_name()) + "." + info->name();
  }
  // Keeps the name a single URL path segment that needs no escaping: "Sizes/PutTest.Works/0"
  // becomes "Sizes_PutTest.Works_0".
  for (char& c : test) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!plain)
      c = '_';
  }
  std::ostringstream name;
  // Only the test's name is cut to 80 characters; the token and counter come after it, so long
  // names with the same beginning still differ.
  name << test.substr(0, 80) << "-" << std::hex << token << "-" << std::dec
       << counter.fetch_add(1);
  return name.str();
}

bool parseJson(const std::string& text, Json::Value* root) {
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream stream(text);
  return Json::parseFromStream(builder, stream, root, &errors);
}

}  // namespace

bool plainRequest(const std::string& url,
                  const char* method,
                  const std::string* upload,
                  std::string* body,
                  long* status) {
  initCurl();
  const platform::TransferHandle curl = platform::TransferHandle::create();
  // Without a handle the caller's body and status are left untouched.
  if (!curl)
    return false;
  std::string sink;
  Upload source{upload, 0};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  // Limits the whole transfer to 60 seconds, so a stalled answer ends as a failed transfer instead
  // of hanging the test.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  // An upload wins over the method, as CURLOPT_UPLOAD already makes the request a PUT. The test is
  // for null, not for emptiness: an empty string still sends a PUT with a length of 0.
  if (upload != nullptr) {
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_INFILESIZE_LARGE,
                     static_cast<curl_off_t>(upload->size()));
    curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, &source);
  } else if (method != nullptr) {
    // Replaces only the method's word in what is otherwise a GET, so POST and DELETE go out
    // without a body.
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method);
  }
  // An HTTP error still counts as done: a 503 gives true with status 503. Callers that need
  // success must check the status too.
  const bool done = curl_easy_perform(curl.get()) == CURLE_OK;
  long code = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &code);
  // Filled after a failed transfer as well, so a test can compare the part that arrived before a
  // cut. The status is 0 when no response came.
  if (body != nullptr)
    *body = std::move(sink);
  if (status != nullptr)
    *status = code;
  return done;
}

// The size must not be negative, as the cast would turn it into a huge length. The same size and
// seed give the same bytes on every run.
std::string patternBytes(int64_t size, uint32_t seed) {
  constexpr size_t kPeriod = 65521;
  std::string block(kPeriod, '\0');
  uint32_t x = seed * 2654435761u + 1;
  // Xorshift never leaves zero, so the block would be all zeros. The multiplier is odd and the
  // arithmetic wraps at 32 bits, so exactly one seed lands here.
  if (x == 0)
    x = 1;
  for (size_t i = 0; i < kPeriod; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    block[i] = static_cast<char>(x & 0xFF);
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size));
  // For 100000 bytes one whole block is added here and the append below brings the remaining
  // 34479; for an exact multiple of the period it adds nothing.
  while (bytes.size() + kPeriod <= static_cast<size_t>(size))
    bytes += block;
  bytes.append(block, 0, static_cast<size_t>(size) - bytes.size());
  return bytes;
}

std::string nativePath(const std::string& path) {
  if (platform::kPathSeparator != '\\' || path.empty() || path[0] != '/')
    return path;
  std::string native = "Z:" + path;
  for (char& c : native) {
    if (c == '/')
      c = '\\';
  }
  return native;
}

// The URL variable takes precedence, and the file is looked at only when that is unset or blank. A
// file that cannot be opened leaves the URL empty, which available() reports as no server.
std::string makerServerUrl() {
  std::string url = trimmed(platform::environmentVariable(kServerUrlVariable));
  if (url.empty()) {
    const std::string file =
        trimmed(platform::environmentVariable(kServerFileVariable));
    if (file.empty())
      return std::string();
    std::ifstream stream(nativePath(file));
    std::getline(stream, url);
    url = trimmed(url);
  }
  // Callers append paths that begin with a slash, so one left here would double it.
  while (!url.empty() && url.back() == '/')
    url.pop_back();
  return url;
}

bool plainGet(const std::string& url, std::string* body, long* status) {
  return plainRequest(url, nullptr, nullptr, body, status);
}

ServerSpace::ServerSpace() : base_(makerServerUrl()), name_(uniqueName()) {}

// The result is ignored: a destructor has no way to report it, and a failed delete does not fail
// the test.
ServerSpace::~ServerSpace() {
  if (available())
    plainRequest(base_ + "/_test/files/" + name_, "DELETE", nullptr, nullptr,
                 nullptr);
}

// Path and fault are inserted as given, so the caller must pass them already fit for a URL; a path
// such as "download/%CB%B5%C3%F7.bin" is not encoded a second time.
std::string ServerSpace::fileUrl(const std::string& path,
                                 const std::string& fault) const {
  std::string url = base_ + "/files/" + name_ + "/" + path;
  if (!fault.empty())
    url += "?fault=" + fault;
  return url;
}

std::string ServerSpace::echoUrl(const std::string& fault) const {
  std::string url = base_ + "/echo/" + name_;
  if (!fault.empty())
    url += "?fault=" + fault;
  return url;
}

bool ServerSpace::put(const std::string& path, const std::string& bytes) const {
  long status = 0;
  return plainRequest(base_ + "/_test/files/" + name_ + "/" + path, "PUT",
                      &bytes, nullptr, &status) &&
         status == 201;
}

// Only the size and seed travel, and the content to expect comes from patternBytes with the same
// two values.
bool ServerSpace::generate(const std::string& path,
                           int64_t size,
                           uint32_t seed) const {
  long status = 0;
  return plainRequest(base_ + "/_test/generate/" + name_ + "/" + path +
                          "?size=" + std::to_string(size) +
                          "&seed=" + std::to_string(seed),
                      "POST", nullptr, nullptr, &status) &&
         status == 201;
}

// A failed request, another status or an unreadable answer all give an empty list, just like a
// space without requests.
std::vector<RequestRecord> ServerSpace::requests() const {
  std::vector<RequestRecord> records;
  std::string body;
  long status = 0;
  if (!plainGet(base_ + "/_test/log/" + name_, &body, &status) || status != 200)
    return records;
  Json::Value root;
  if (!parseJson(body, &root) || !root.isArray())
    return records;
  for (const Json::Value& item : root) {
    RequestRecord record;
    record.method = item["method"].asString();
    record.path = item["path"].asString();
    record.query = item["query"].asString();
    record.range = item["range"].isString() ? item["range"].asString() : "";
    record.status = item["status"].asInt();
    record.bytes = item["bytes"].asInt64();
    record.start = item["start"].asDouble();
    // A request still being answered has no end yet.
    record.end = item["end"].isNull() ? 1e300 : item["end"].asDouble();
    record.connection = item["connection"].asInt64();
    record.origin = item["origin"].isString() ? item["origin"].asString() : "";
    records.push_back(record);
  }
  return records;
}

bool ServerSpace::setStandingFault(const std::string& path,
                                   const std::string& switches) const {
  // An empty upload rather than null, so that plainRequest sends a PUT with a length of 0.
  const std::string none;
  long status = 0;
  return plainRequest(base_ + "/_test/fault/" + name_ + "/" + path +
                          "?switches=" + percentEncoded(switches),
                      "PUT", &none, nullptr, &status) &&
         status == 204;
}

LinkStats ServerSpace::linkStats() const {
  LinkStats stats;
  std::string body;
  long status = 0;
  Json::Value root;
  if (!plainGet(base_ + "/_test/stats/" + name_, &body, &status) ||
      status != 200 || !parseJson(body, &root) || !root.isObject())
    return stats;
  stats.maxConnections = root["max_connections"].asInt();
  stats.openConnections = root["open_connections"].asInt();
  // Shortens "/files/<space>/download/a.bin" to "download/a.bin", the path put() was given;
  // "/echo/<space>" lacks the prefix and stays whole.
  const std::string files = "/files/" + name_ + "/";
  const Json::Value& bytes = root["body_bytes"];
  for (auto item = bytes.begin(); item != bytes.end(); ++item) {
    std::string path = item.name();
    if (path.compare(0, files.size(), files) == 0)
      path.erase(0, files.size());
    stats.bodyBytes[path] = item->asInt64();
  }
  return stats;
}

namespace {

// Reads the answer shared by startOrigin and originState. `found` turns true only for a JSON
// object, so a default state means that nothing could be read.
OriginState readOriginState(const std::string& body) {
  OriginState state;
  Json::Value root;
  if (!parseJson(body, &root) || !root.isObject())
    return state;
  state.found = true;
  state.url = root["url"].asString();
  state.up = root["up"].asBool();
  state.requests = root["requests"].asInt();
  state.bodyBytes = root["body_bytes"].asInt64();
  state.openConnections = root["open_connections"].asInt();
  return state;
}

}  // namespace

std::string ServerSpace::startOrigin(const std::string& name) const {
  std::string body;
  long status = 0;
  // Both statuses are accepted because the origin may exist already; asking again for the same
  // name returns the same address.
  if (!plainRequest(base_ + "/_test/origin/" + name_ + "/" + name, "POST",
                    nullptr, &body, &status) ||
      (status != 200 && status != 201)) {
    return std::string();
  }
  return readOriginState(body).url;
}

std::string ServerSpace::originFileUrl(const std::string& origin,
                                       const std::string& path) const {
  return origin + "/files/" + name_ + "/" + path;
}

// Each test below asks whether a field is set, not what it holds, so false, 0 and "" are sent as
// well. With up = true and switches = "" the query is "?up=1&switches=", which clears the faults;
// an unset field is left out and stays unchanged on the server.
bool ServerSpace::changeOrigin(const std::string& name,
                               const OriginChange& change) const {
  std::string query;
  auto add = [&](const std::string& item) {
    query += (query.empty() ? "?" : "&") + item;
  };
  if (change.up)
    add(std::string("up=") + (*change.up ? "1" : "0"));
  if (change.switches)
    add("switches=" + percentEncoded(*change.switches));
  if (change.linkRate)
    add("linkrate=" + std::to_string(*change.linkRate));
  if (change.cutAfter)
    add("cutafter=" + std::to_string(*change.cutAfter));
  const std::string none;
  long status = 0;
  return plainRequest(base_ + "/_test/origin/" + name_ + "/" + name + query,
                      "PUT", &none, nullptr, &status) &&
         status == 200;
}

// The origin's name comes before "/fault/" in the address, which confines the fault to that
// origin, unlike setStandingFault.
bool ServerSpace::setOriginFault(const std::string& name,
                                 const std::string& path,
                                 const std::string& switches) const {
  const std::string none;
  long status = 0;
  return plainRequest(base_ + "/_test/origin/" + name_ + "/" + name +
                          "/fault/" + path +
                          "?switches=" + percentEncoded(switches),
                      "PUT", &none, nullptr, &status) &&
         status == 204;
}

OriginState ServerSpace::originState(const std::string& name) const {
  std::string body;
  long status = 0;
  if (!plainGet(base_ + "/_test/origin/" + name_ + "/" + name, &body,
                &status) ||
      status != 200) {
    return OriginState();
  }
  return readOriginState(body);
}

// Each test gets a new space, deleted along with the fixture object. The fatal assertion in SetUp
// makes GoogleTest skip the test body, so no test runs against an empty base URL.
void MakerServerTest::SetUp() {
  space_ = std::make_unique<ServerSpace>();
  ASSERT_TRUE(space_->available())
      << "No maker server: run the tests through ctest (the maker_server "
         "fixture starts one), or start one with `python3 tools/maker_server "
         "start --state-dir DIR` and set "
      << kServerUrlVariable << " to the URL it prints.";
}

}  // namespace test_support
}  // namespace korvel
