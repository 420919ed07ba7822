/*
 * Assembles the JSON text of one analytics request and generates the random identifier each event
 * carries. The record is built from the inside out: properties go into the event, the event into
 * the body's one-element array, and the body is then serialised. It reads no clock and draws no
 * identifier itself, so both times and the uuid come from the caller. The generator is separate,
 * with a mutex guarding its state.
 */
#include "telemetry/analytics_record.h"

#include <cstdio>
#include <vector>

#include "common/format.h"
#include "common/scrambled_text.h"

namespace korvel {
namespace analytics {

namespace {

// Body object.
constexpr auto kAppIdKey = KORVEL_SCRAMBLE("#app_id");
constexpr auto kFlushTimeKey = KORVEL_SCRAMBLE("#flush_time");
constexpr auto kDataKey = KORVEL_SCRAMBLE("data");
// Event object.
constexpr auto kAccountIdKey = KORVEL_SCRAMBLE("#account_id");
constexpr auto kDistinctIdKey = KORVEL_SCRAMBLE("#distinct_id");
constexpr auto kEventNameKey = KORVEL_SCRAMBLE("#event_name");
constexpr auto kTimeKey = KORVEL_SCRAMBLE("#time");
constexpr auto kTypeKey = KORVEL_SCRAMBLE("#type");
constexpr auto kUuidKey = KORVEL_SCRAMBLE("#uuid");
constexpr auto kPropertiesKey = KORVEL_SCRAMBLE("properties");
// The type of a plain tracked event.
constexpr auto kPlainEventType = KORVEL_SCRAMBLE("track");
// Preset properties.
constexpr auto kDeviceIdKey = KORVEL_SCRAMBLE("#device_id");
constexpr auto kLibKey = KORVEL_SCRAMBLE("#lib");
constexpr auto kLibValue = KORVEL_SCRAMBLE("Cpp");
constexpr auto kLibVersionKey = KORVEL_SCRAMBLE("#lib_version");
constexpr auto kLibVersionValue = KORVEL_SCRAMBLE("1.0.0");
constexpr auto kOsKey = KORVEL_SCRAMBLE("#os");
constexpr auto kOsValue = KORVEL_SCRAMBLE("Windows");

constexpr auto kUuidFormat =
    KORVEL_SCRAMBLE_FORMAT("%04x%04x-%04x-%04x-%04x-%04x%04x%04x");

}  // namespace

std::string buildRequestBody(const RecordInput& input) {
  JsonObject event;
  event.setDateTime(kTimeKey.str(), input.eventTime);
  event.setText(kUuidKey.str(), input.uuid);
  if (!input.accountId.empty())
    event.setText(kAccountIdKey.str(), input.accountId);
  if (!input.distinctId.empty())
    event.setText(kDistinctIdKey.str(), input.distinctId);
  event.setText(kTypeKey.str(), kPlainEventType.str());
  if (!input.eventName.empty())
    event.setText(kEventNameKey.str(), input.eventName);

  JsonObject properties;
  properties.setText(kLibVersionKey.str(), kLibVersionValue.str());
  properties.setText(kOsKey.str(), kOsValue.str());
  properties.setText(kDeviceIdKey.str(), input.deviceId);
  properties.setText(kLibKey.str(), kLibValue.str());
  // Comes after the presets, because the caller's properties are meant to be copied over them.
  properties.mergeFrom(input.properties);
  event.setObject(kPropertiesKey.str(), properties);

  JsonObject body;
  // The vector holds a copy of the event, so anything set on it after this step would be missing
  // from the body.
  body.setObjectArray(kDataKey.str(), std::vector<JsonObject>{event});
  body.setText(kAppIdKey.str(), input.appId);
  body.setDateTime(kFlushTimeKey.str(), input.flushTime);
  return body.toJson();
}

void UuidGenerator::seed(uint32_t seed) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = seed;
}

// Advances state_ without locking, so the caller must hold mutex_. The unsigned arithmetic wraps
// modulo 2^32 and bits 16 to 30 are returned: from state 1 the next state is 2745024 and the
// result 41.
int UuidGenerator::draw() {
  // A linear congruential generator with 15-bit results, the classic C
  // library rand(): the same sequence on every target.
  state_ = state_ * 214013u + 2531011u;
  return static_cast<int>((state_ >> 16) & 0x7FFF);
}

std::string UuidGenerator::next() {
  unsigned groups[8];
  {
    // One lock covers all eight draws, so concurrent calls cannot interleave their groups and
    // seed() cannot restart the sequence halfway.
    std::lock_guard<std::mutex> lock(mutex_);
    groups[0] = draw();
    groups[1] = draw();
    groups[2] = draw();
    groups[3] = 0x4000 | (draw() & 0x0FFF);
    // The remainder is at most 0x3FFE, so this group runs from 0x8000 to 0xBFFE; a draw of 0x7FFF
    // gives 0x8001. With the leading 4 of the group before, the text has the shape of a version 4
    // UUID.
    groups[4] = 0x8000 + draw() % 0x3FFF;
    groups[5] = draw();
    groups[6] = draw();
    groups[7] = draw();
  }
  return formatText(kUuidFormat, groups[0], groups[1], groups[2], groups[3],
                    groups[4], groups[5], groups[6], groups[7]);
}

}  // namespace analytics
}  // namespace korvel
