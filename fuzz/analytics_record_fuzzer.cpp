// The analytics request record built from texts that come from outside the
// program (the account and distinct ids read from files, the product id of
// the executable's name, package file names of the manifest, error texts,
// version texts of the system), then compressed and encoded for sending.
//
// The body must be one well-formed JSON object (no duplicate keys) that
// holds exactly what was given: every text that passes the text rule with
// its bytes unchanged, every other one left out (the key keeping its earlier
// value), the caller's properties over the preset ones; and the gzip and
// Base64 encoding must give the body back.
//
// The input is read with libFuzzer's data provider: texts from the front,
// each ended by a backslash and another character ("\\" stands for one
// backslash); numbers and choices from the back.

#include <fuzzer/FuzzedDataProvider.h>
#include <json/json.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "telemetry/analytics_record.h"
#include "telemetry/properties_node.h"
#include "telemetry/record_codec.h"

namespace korvel {
namespace {

using analytics::DateTime;
using analytics::isValidText;

// Keys of the program's own events, and preset keys the caller may override.
const char* const kPropertyKeys[] = {
    "file_name",     "error_text", "product_id", "os_version", "percent",
    "network_error", "#device_id", "#lib",       "#os",        "#lib_version"};

// A property as the body should show it.
struct Expected {
  Json::ValueType type = Json::nullValue;
  std::string text;
  int64_t integer = 0;
  bool flag = false;
};

DateTime consumeTime(FuzzedDataProvider* input) {
  DateTime time;
  time.seconds = input->ConsumeIntegralInRange<int64_t>(0, 4102444800);
  time.milliseconds = input->ConsumeIntegralInRange<int>(0, 999);
  return time;
}

std::string consumeText(FuzzedDataProvider* input) {
  return input->ConsumeRandomLengthString(analytics::kMaxTextBytes + 16);
}

// A date-time member: "YYYY-MM-DD hh:mm:ss.mmm" with the given milliseconds.
void checkDateTime(const Json::Value& value, const DateTime& time) {
  KORVEL_FUZZ_CHECK(value.isString(), value.toStyledString());
  const std::string text = value.asString();
  char milliseconds[8];
  std::snprintf(milliseconds, sizeof milliseconds, ".%03d", time.milliseconds);
  KORVEL_FUZZ_CHECK(text.size() == 23 && text.compare(19, 4, milliseconds) == 0,
                    text);
}

// `key` of `object` holds `text` when it is a valid text that was given,
// and is absent otherwise.
void checkOptionalText(const Json::Value& object,
                       const char* key,
                       const std::string& text,
                       bool given) {
  if (given && isValidText(text)) {
    KORVEL_FUZZ_CHECK(object[key].isString() && object[key].asString() == text,
                      key);
  } else {
    KORVEL_FUZZ_CHECK(!object.isMember(key), key);
  }
}

void checkProperties(const Json::Value& properties,
                     const std::map<std::string, Expected>& expected) {
  KORVEL_FUZZ_CHECK(properties.isObject(), "properties");
  KORVEL_FUZZ_CHECK(properties.size() == expected.size(), "property count");
  for (const auto& [key, want] : expected) {
    const Json::Value& value = properties[key];
    switch (want.type) {
      case Json::stringValue:
        KORVEL_FUZZ_CHECK(value.isString() && value.asString() == want.text,
                          key);
        break;
      case Json::intValue:
        KORVEL_FUZZ_CHECK(value.isInt64() && value.asInt64() == want.integer,
                          key);
        break;
      default:
        KORVEL_FUZZ_CHECK(value.isBool() && value.asBool() == want.flag, key);
        break;
    }
  }
}

std::string gunzip(const std::string& compressed) {
  z_stream stream = {};
  KORVEL_FUZZ_CHECK(inflateInit2(&stream, 15 + 16) == Z_OK, "inflateInit2");
  stream.next_in =
      reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char chunk[16384];
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  inflateEnd(&stream);
  KORVEL_FUZZ_CHECK(result == Z_STREAM_END && stream.avail_in == 0,
                    "not one whole gzip stream");
  return out;
}

std::string base64Decode(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  KORVEL_FUZZ_CHECK(text.size() % 4 == 0, "Base64 length");
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t triple = 0;
    int padding = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      size_t digit = 0;
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++padding;
      } else {
        KORVEL_FUZZ_CHECK(padding == 0, "Base64 text after padding");
        digit = alphabet.find(c);
        KORVEL_FUZZ_CHECK(digit != std::string::npos, "Base64 alphabet");
      }
      triple = (triple << 6) | static_cast<uint32_t>(digit);
    }
    out.push_back(static_cast<char>(triple >> 16));
    if (padding < 2)
      out.push_back(static_cast<char>((triple >> 8) & 0xFF));
    if (padding < 1)
      out.push_back(static_cast<char>(triple & 0xFF));
  }
  return out;
}

}  // namespace
}  // namespace korvel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel;
  FuzzedDataProvider input(data, size);

  analytics::RecordInput record;
  record.appId = consumeText(&input);
  record.accountId = consumeText(&input);
  record.distinctId = consumeText(&input);
  record.eventName = consumeText(&input);
  record.uuid = consumeText(&input);
  record.deviceId = consumeText(&input);
  record.eventTime = consumeTime(&input);
  record.flushTime = consumeTime(&input);

  std::map<std::string, Expected> given;
  for (int i = 0; i < 32 && input.remaining_bytes() > 0; ++i) {
    const std::string key = input.PickValueInArray(kPropertyKeys);
    Expected value;
    switch (input.ConsumeIntegralInRange(0, 2)) {
      case 0:
        value.type = Json::stringValue;
        value.text = consumeText(&input);
        if (!record.properties.setText(key, value.text)) {
          KORVEL_FUZZ_CHECK(!isValidText(value.text), "a valid text refused");
          continue;
        }
        break;
      case 1:
        value.type = Json::intValue;
        value.integer = input.ConsumeIntegral<int64_t>();
        record.properties.setInteger(key, value.integer);
        break;
      default:
        value.type = Json::booleanValue;
        value.flag = input.ConsumeBool();
        record.properties.setFlag(key, value.flag);
        break;
    }
    given[key] = value;
  }

  std::map<std::string, Expected> expected;
  const auto presetText = [&expected](const char* key, const std::string& t) {
    if (isValidText(t))
      expected[key] = Expected{Json::stringValue, t, 0, false};
  };
  presetText("#lib_version", "1.0.0");
  presetText("#os", "Windows");
  presetText("#device_id", record.deviceId);
  presetText("#lib", "Cpp");
  for (const auto& [key, value] : given)
    expected[key] = value;

  const std::string body = analytics::buildRequestBody(record);

  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  KORVEL_FUZZ_CHECK(
      reader->parse(body.data(), body.data() + body.size(), &root, &errors) &&
          root.isObject(),
      errors + "\n" + body);
  checkOptionalText(root, "#app_id", record.appId, true);
  checkDateTime(root["#flush_time"], record.flushTime);
  KORVEL_FUZZ_CHECK(root.size() == (root.isMember("#app_id") ? 3u : 2u), body);
  const Json::Value& events = root["data"];
  KORVEL_FUZZ_CHECK(events.isArray() && events.size() == 1, body);
  const Json::Value& event = events[0];
  KORVEL_FUZZ_CHECK(event.isObject(), body);
  checkDateTime(event["#time"], record.eventTime);
  checkOptionalText(event, "#uuid", record.uuid, true);
  checkOptionalText(event, "#account_id", record.accountId,
                    !record.accountId.empty());
  checkOptionalText(event, "#distinct_id", record.distinctId,
                    !record.distinctId.empty());
  checkOptionalText(event, "#event_name", record.eventName,
                    !record.eventName.empty());
  KORVEL_FUZZ_CHECK(event["#type"] == "track", body);
  unsigned members = 3;  // #time, #type, properties
  for (const char* key :
       {"#uuid", "#account_id", "#distinct_id", "#event_name"})
    members += event.isMember(key) ? 1 : 0;
  KORVEL_FUZZ_CHECK(event.size() == members, body);
  checkProperties(event["properties"], expected);

  std::string compressed;
  std::string failure;
  KORVEL_FUZZ_CHECK(analytics::gzipCompress(body, &compressed, &failure),
                    failure);
  KORVEL_FUZZ_CHECK(gunzip(compressed) == body, "gzip round trip");
  KORVEL_FUZZ_CHECK(
      base64Decode(analytics::base64Encode(compressed)) == compressed,
      "Base64 round trip");
  return 0;
}
