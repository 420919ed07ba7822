// The analytics client: keeps the project identity (receiver, app id,
// account and distinct ids), turns one event into a request record,
// compresses and encodes it and posts it to the receiver, one request per
// event on a connection of its own. Failures never reach the caller: they
// end in one line on standard error.

#ifndef TELEMETRY_ANALYTICS_CLIENT_H_
#define TELEMETRY_ANALYTICS_CLIENT_H_

#include <atomic>
#include <string>

#include "telemetry/analytics_record.h"
#include "telemetry/properties_node.h"

namespace korvel {
namespace analytics {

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

  // Builds the event and posts it synchronously: returns once the exchange
  // has ended (at most about 3 s) or failed. Does nothing before init().
  // The outcome is not reported; a failure writes "Analytics SDK send
  // failed: ..." to standard error. Calls must not overlap (the event
  // posting layer serialises them).
  void track(const std::string& eventName, const PropertiesNode& properties);

  bool ready() const { return ready_; }
  const std::string& requestUrl() const { return requestUrl_; }
  const std::string& appId() const { return appId_; }
  const std::string& accountId() const { return accountId_; }
  const std::string& distinctId() const { return distinctId_; }

 private:
  // Posts one Base64 body; returns the HTTP status, or -1 with `*error` set
  // when the transfer itself failed.
  long post(const std::string& body,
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
