#include "telemetry/analytics_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

#include <curl/curl.h>

#include "common/log.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "download/proxy_setup.h"
#include "platform/file_system.h"
#include "platform/transfer_handle.h"
#include "telemetry/device_identity.h"
#include "telemetry/receiver_connection.h"
#include "telemetry/record_codec.h"

namespace korvel {
namespace analytics {

namespace {

constexpr auto kSyncPath = KORVEL_SCRAMBLE("sync");
// Files in the current folder that may override the account and distinct
// ids, named after the app id.
constexpr auto kAccountIdFileSuffix = KORVEL_SCRAMBLE("_account_id");
constexpr auto kDistinctIdFileSuffix = KORVEL_SCRAMBLE("_distinct_id");
// The two request headers, sent as name, separator, value.
constexpr auto kHeaderSeparator = KORVEL_SCRAMBLE(": ");
constexpr auto kContentTypeHeader = KORVEL_SCRAMBLE("Content-Type");
constexpr auto kContentTypeValue = KORVEL_SCRAMBLE("text/plain");
constexpr auto kCompressHeader = KORVEL_SCRAMBLE("X-Korvel-Compress");
constexpr auto kCompressValue = KORVEL_SCRAMBLE("gzip");

constexpr auto kRecordLogFormat = KORVEL_SCRAMBLE_FORMAT("record : %s\n");
constexpr auto kSendFailedFormat =
    KORVEL_SCRAMBLE_FORMAT("Analytics SDK send failed: %s\n");
constexpr auto kNoHandleText =
    KORVEL_SCRAMBLE("Analytics SDK: cannot create a connection handle.");
constexpr auto kLineFormat = KORVEL_SCRAMBLE_FORMAT("%s\n");

constexpr long kHttpOk = 200;
constexpr char kAllowedProtocols[] = "http,https";

// A request's header lines, freed with the request. A line that cannot be
// added is left out, as libcurl leaves the list as it was.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list_); }

  void append(const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list_, line.c_str()))
      list_ = grown;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// The first line of a file, without its line end; empty when the file is
// missing or unreadable.
std::string firstLine(const std::string& path) {
  std::string line;
  if (!platform::readFile(path, &line))
    return std::string();
  const size_t end = line.find('\n');
  if (end != std::string::npos)
    line.resize(end);
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return line;
}

// The seed of the "#uuid" generator. The current second alone would give
// every installer started in the same second the same identifiers, so the
// receiver could take their events for duplicates; a value from the system's
// entropy source and the monotonic clock is mixed in.
uint32_t uuidSeed() {
  uint32_t seed = static_cast<uint32_t>(std::time(nullptr));
  try {
    std::random_device device;
    seed ^= device();
  } catch (...) {
    // No entropy source: the clocks alone.
  }
  seed ^= static_cast<uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() *
      2654435761u);
  return seed;
}

size_t collectBody(char* data, size_t size, size_t count, void* target) {
  try {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
  } catch (...) {
    return 0;  // ends the transfer with a write error
  }
}

size_t collectHeader(char* data, size_t size, size_t count, void* target) {
  return collectBody(data, size, count, target);
}

}  // namespace

std::string requestUrlFor(const std::string& receiverUrl) {
  if (!receiverUrl.empty() && receiverUrl.back() == '/')
    return receiverUrl + kSyncPath.str();
  return receiverUrl + "/" + kSyncPath.str();
}

AnalyticsClient::AnalyticsClient() = default;

AnalyticsClient& AnalyticsClient::shared() {
  // Never destroyed: the posting layer's sending thread may still use it
  // while the process exits.
  static AnalyticsClient* const client = new AnalyticsClient();
  return *client;
}

bool AnalyticsClient::init(const std::string& receiverUrl,
                           const std::string& appId) {
  if (ready_)
    return true;
  requestUrl_ = requestUrlFor(receiverUrl);
  uuids_.seed(uuidSeed());
  distinctId_ = getMachineId();
  accountId_.clear();
  const std::string account = firstLine(appId + kAccountIdFileSuffix.str());
  if (!account.empty())
    accountId_ = account;
  const std::string distinct = firstLine(appId + kDistinctIdFileSuffix.str());
  if (!distinct.empty())
    distinctId_ = distinct;
  appId_ = appId;
  ready_ = true;
  return true;
}

void AnalyticsClient::enableRecordLog(bool enabled) {
  recordLog_ = enabled;
}

void AnalyticsClient::track(const std::string& eventName,
                            const PropertiesNode& properties) {
  if (!ready_)
    return;
  ReceiverConnection connection;
  track(eventName, properties, connection);
}

void AnalyticsClient::track(const std::string& eventName,
                            const PropertiesNode& properties,
                            ReceiverConnection& connection,
                            int limitMs) {
  if (!ready_)
    return;
  RecordInput input;
  input.eventTime = currentDateTime();
  input.uuid = uuids_.next();
  input.accountId = accountId_;
  input.distinctId = distinctId_;
  input.eventName = eventName;
  input.deviceId = getMachineId();
  input.properties = properties;
  input.appId = appId_;
  input.flushTime = currentDateTime();
  // A system clock set back between the two readings must not make the
  // flush time earlier than the event time.
  if (input.flushTime.seconds < input.eventTime.seconds ||
      (input.flushTime.seconds == input.eventTime.seconds &&
       input.flushTime.milliseconds < input.eventTime.milliseconds))
    input.flushTime = input.eventTime;
  const std::string body = buildRequestBody(input);
  // The record is UTF-8; the log, like every other line of it, is in the
  // program's code page (and the log file turns it back into UTF-8).
  if (recordLog_)
    logLine(kRecordLogFormat, utf8ToAnsi(body).c_str());

  std::string compressed;
  std::string failure;
  if (!gzipCompress(body, &compressed, &failure)) {
    errorLine(kLineFormat, failure.c_str());
    return;
  }
  std::string responseBody;
  std::string error;
  const long status = post(connection, limitMs, base64Encode(compressed),
                           &responseBody, &error);
  // An exchange cut short at the end of the run is counted with the events
  // that were dropped.
  if (status == kHttpOk || connection.cancelled())
    return;
  errorLine(kSendFailedFormat,
            printableText(status < 0 ? error : responseBody).c_str());
}

long AnalyticsClient::post(ReceiverConnection& connection,
                           int limitMs,
                           const std::string& body,
                           std::string* responseBody,
                           std::string* error) {
  if (!connection.usable()) {
    *error = kNoHandleText.str();
    errorLine(kLineFormat, error->c_str());
    return -1;
  }
  // The options of the previous exchange go (they point at its body and
  // buffers); the connection it used stays open for this one.
  connection.reset();
  platform::TransferHandle& handle = connection.handle();
  CURL* const curl = handle.get();
  const std::string separator = kHeaderSeparator.str();
  HeaderList headers;
  headers.append(kContentTypeHeader.str() + separator +
                 kContentTypeValue.str());
  headers.append(kCompressHeader.str() + separator + kCompressValue.str());

  std::string responseHeaders;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, requestUrl_.c_str());
  applySystemProxy(handle, requestUrl_);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  // The receiver is reached over HTTP or HTTPS only, whatever the address
  // says.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(
      curl, CURLOPT_TIMEOUT_MS,
      static_cast<long>(std::min(std::max(limitMs, 1), kExchangeLimitMs)));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Several threads use libcurl; time limits must not rely on signals.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, responseBody);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &responseHeaders);

  long status = -1;
  const CURLcode result = connection.perform();
  if (result == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  } else {
    *error = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result);
  }
  return status;
}

}  // namespace analytics
}  // namespace korvel
