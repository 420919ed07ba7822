// The analytics client: keeps the project identity (receiver, app id,
// account and distinct ids), turns one event into a request record,
// compresses and encodes it and posts it to the receiver, one request per
// event, over the caller's connection (receiver_connection.h), which stays
// open from one event to the next. Failures never reach the caller: they
// end in one line on standard error.

#ifndef TELEMETRY_ANALYTICS_CLIENT_H_
#define TELEMETRY_ANALYTICS_CLIENT_H_

#include <atomic>
#include <string>

#include "telemetry/analytics_record.h"
#include "telemetry/properties_node.h"

namespace korvel {
namespace analytics {

class ReceiverConnection;

// The longest one exchange with the receiver may take.
constexpr int kExchangeLimitMs = 3000;

class AnalyticsClient {
 public:
  AnalyticsClient();
  AnalyticsClient(const AnalyticsClient&) = delete;
  AnalyticsClient& operator=(const AnalyticsClient&) = delete;

  // The process-wide client that the event posting layer uses.
  static AnalyticsClient& shared();

  // Readies the client on its first call: the request URL is `receiverUrl`
  // followed by "/sync" ("sync" when it already ends in '/'), the random
  // generator is seeded, the distinct id defaults to the machine identifier
  // and the account and distinct ids may be replaced by the first line of
  // "<appId>_account_id" and "<appId>_distinct_id" in the current folder.
  // Later calls change nothing. Always returns true.
  bool init(const std::string& receiverUrl, const std::string& appId);

  // When on, each request body is also written to standard output as
  // "record : <body>".
  void enableRecordLog(bool enabled);

  // Builds the event and posts it synchronously over `connection`: returns
  // once the exchange has ended (at most `limitMs`, which is kept between 1
  // and kExchangeLimitMs) or failed. Does nothing before init(). The
  // outcome is not reported; a failure writes "Analytics SDK send failed:
  // ..." to standard error, except for an exchange that the connection's
  // cancel() cut short. Calls must not overlap (the event posting layer
  // serialises them).
  void track(const std::string& eventName,
             const PropertiesNode& properties,
             ReceiverConnection& connection,
             int limitMs = kExchangeLimitMs);
  // The same over a connection of its own, closed afterwards.
  void track(const std::string& eventName, const PropertiesNode& properties);

  bool ready() const { return ready_; }
  const std::string& requestUrl() const { return requestUrl_; }
  const std::string& appId() const { return appId_; }
  const std::string& accountId() const { return accountId_; }
  const std::string& distinctId() const { return distinctId_; }

 private:
  // Posts one Base64 body over `connection` within `limitMs`; returns the
  // HTTP status, or -1 with `*error` set when the transfer itself failed.
  long post(ReceiverConnection& connection,
            int limitMs,
            const std::string& body,
            std::string* responseBody,
            std::string* error);

  std::atomic<bool> ready_{false};
  std::atomic<bool> recordLog_{false};
  std::string requestUrl_;
  std::string appId_;
  std::string accountId_;
  std::string distinctId_;
  UuidGenerator uuids_;
};

// The request URL for a receiver URL: "/sync" appended, or "sync" when the
// receiver URL already ends in '/'.
std::string requestUrlFor(const std::string& receiverUrl);

}  // namespace analytics
}  // namespace korvel

#endif  // TELEMETRY_ANALYTICS_CLIENT_H_
