// The request record of the analytics client: the body object with its one
// event object, the preset properties, and the per-event random identifier.
// Kept apart from the transport so that a record can be assembled from fixed
// inputs and compared with a stored one.

#ifndef TELEMETRY_ANALYTICS_RECORD_H_
#define TELEMETRY_ANALYTICS_RECORD_H_

#include <cstdint>
#include <mutex>
#include <string>

#include "telemetry/properties_node.h"

namespace korvel {
namespace analytics {

// Everything one request record is made of.
struct RecordInput {
  std::string appId;
  std::string accountId;   // left out when empty
  std::string distinctId;  // left out when empty
  std::string eventName;   // left out when empty
  std::string uuid;
  std::string deviceId;  // preset "#device_id"; may be empty
  DateTime eventTime;
  DateTime flushTime;
  // The caller's properties, copied over the preset properties.
  PropertiesNode properties;
};

// The compact JSON text of the request body: {"#app_id", "#flush_time",
// "data": [event]} with the event object and its "properties" object built
// from `input`. Text values that break the text rule are left out (each
// with its diagnostic on standard error).
std::string buildRequestBody(const RecordInput& input);

// The generator of the "#uuid" groups: one per process, 15-bit values.
class UuidGenerator {
 public:
  // Restarts the sequence from `seed`.
  void seed(uint32_t seed);
  // A new identifier from eight freshly drawn groups: groups 1-3 and 6-8 are
  // 0-32767, group 4 is 0x4000 | (value & 0x0FFF), group 5 is
  // 0x8000 + value % 0x3FFF; printed as xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx.
  std::string next();

 private:
  int draw();  // 0-32767

  std::mutex mutex_;
  uint32_t state_ = 1;
};

}  // namespace analytics
}  // namespace korvel

#endif  // TELEMETRY_ANALYTICS_RECORD_H_
