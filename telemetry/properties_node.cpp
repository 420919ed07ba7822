/*
 * Stores the properties of analytics events by key and writes them out as JSON. Each setter builds
 * a value tagged with its kind and puts it in members_, replacing an earlier one under that key.
 * appendJson() later walks the members, picks the notation by kind and recurses into nested
 * objects, all into one output string. Text is checked on the way in, so the writer only has to
 * escape it.
 */
#include "telemetry/properties_node.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/format.h"
#include "common/local_time.h"
#include "common/log.h"
#include "common/scrambled_text.h"
#include "common/text.h"

namespace korvel {
namespace analytics {

namespace {

// Diagnostic for a text value that breaks the text rule: key, value.
constexpr auto kInvalidTextFormat =
    KORVEL_SCRAMBLE_FORMAT("Analytics SDK: invalid text for property %s: %s\n");
constexpr auto kDateTimeFormat =
    KORVEL_SCRAMBLE_FORMAT("\"%04d-%02d-%02d %02d:%02d:%02d.%03d\"");

bool inRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Length of the well-formed sequence at text[i], or 0 when the bytes there
// break the rule.
size_t validSequenceLength(const std::string& text, size_t i) {
  // `i` must lie below text.size(). `left` is compared before any following byte is looked at, so
  // a sequence cut off at the end of the text yields 0 instead of a read past it.
  const size_t left = text.size() - i;
  auto at = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = at(0);
  // Tab, line feed and carriage return are the only control characters let through; a NUL byte is
  // refused.
  if (lead == 0x09 || lead == 0x0A || lead == 0x0D || inRange(lead, 0x20, 0x7E))
    return 1;
  // Leads 0xC0 and 0xC1 are left out because they could only encode ASCII in two bytes. C3 A9
  // gives 2, a lone C3 gives 0.
  if (inRange(lead, 0xC2, 0xDF))
    return left >= 2 && inRange(at(1), 0x80, 0xBF) ? 2 : 0;
  if (inRange(lead, 0xE0, 0xEF)) {
    if (left < 3)
      return 0;
    // Only the second byte's range depends on the lead. E6 9C AA gives 3, while ED A0 80, the
    // surrogate U+D800, gives 0.
    unsigned char low = 0x80, high = 0xBF;
    if (lead == 0xE0)
      low = 0xA0;  // no overlong forms
    else if (lead == 0xED)
      high = 0x9F;  // no UTF-16 surrogates
    return inRange(at(1), low, high) && inRange(at(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (inRange(lead, 0xF0, 0xF4)) {
    if (left < 4)
      return 0;
    // F0 9F 98 80 gives 4; F4 90 80 80 would be U+110000 and gives 0.
    unsigned char low = 0x80, high = 0xBF;
    if (lead == 0xF0)
      low = 0x90;  // no overlong forms
    else if (lead == 0xF4)
      high = 0x8F;  // nothing above U+10FFFF
    return inRange(at(1), low, high) && inRange(at(2), 0x80, 0xBF) &&
                   inRange(at(3), 0x80, 0xBF)
               ? 4
               : 0;
  }
  // What remains are refused control characters, 0x7F, stray continuation bytes and leads that no
  // well-formed sequence starts with.
  return 0;
}

// Expects text that passed isValidText(): a control character without a case below would go out
// raw, which JSON forbids. UTF-8 bytes are copied unchanged.
void appendEscapedText(const std::string& text, std::string* out) {
  out->push_back('"');
  for (char c : text) {
    switch (c) {
      case '\b':
        out->append("\\b");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      default:
        out->push_back(c);
    }
  }
  out->push_back('"');
}

}  // namespace

DateTime currentDateTime() {
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const int64_t ms = sinceEpoch.count();
  DateTime result;
  result.seconds = ms / 1000;
  result.milliseconds = static_cast<int>(ms % 1000);
  // Division truncates toward zero, so a clock before 1970 leaves a negative remainder. One
  // millisecond before the epoch starts as 0 s and -1 ms and becomes -1 s and 999 ms.
  if (result.milliseconds < 0) {
    result.milliseconds += 1000;
    result.seconds -= 1;
  }
  return result;
}

bool isValidText(const std::string& text) {
  // The limit counts bytes, not characters, and a text of exactly kMaxTextBytes passes. So does an
  // empty one.
  if (text.size() > kMaxTextBytes)
    return false;
  size_t i = 0;
  while (i < text.size()) {
    const size_t length = validSequenceLength(text, i);
    if (length == 0)
      return false;
    i += length;
  }
  return true;
}

void appendDateTimeJson(const DateTime& dateTime, std::string* out) {
  const std::tm local = localTime(dateTime.seconds);
  // tm_year counts from 1900 and tm_mon from 0. The format brings its own quotes, and the text
  // carries no time zone, so the same instant reads differently under another local time.
  out->append(formatText(kDateTimeFormat, local.tm_year + 1900,
                         local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec, dateTime.milliseconds));
}

JsonObject::JsonObject() = default;
// Copies are deep: nested objects are held by value, so changing a copy leaves the source alone.
JsonObject::JsonObject(const JsonObject&) = default;
JsonObject& JsonObject::operator=(const JsonObject&) = default;
JsonObject::JsonObject(JsonObject&&) noexcept = default;
JsonObject& JsonObject::operator=(JsonObject&&) noexcept = default;
JsonObject::~JsonObject() = default;

void JsonObject::setInteger(const std::string& key, int64_t value) {
  JsonValue member;
  member.kind = JsonValue::Kind::kInteger;
  member.integer = value;
  members_[key] = std::move(member);
}

bool JsonObject::setText(const std::string& key, const std::string& value) {
  // A refused text leaves the object as it was, including any earlier value under the same key.
  if (!isValidText(value)) {
    errorLine(kInvalidTextFormat, key.c_str(), printableText(value).c_str());
    return false;
  }
  JsonValue member;
  member.kind = JsonValue::Kind::kText;
  member.text = value;
  members_[key] = std::move(member);
  return true;
}

void JsonObject::setFlag(const std::string& key, bool value) {
  JsonValue member;
  member.kind = JsonValue::Kind::kFlag;
  member.flag = value;
  members_[key] = std::move(member);
}

void JsonObject::setDateTime(const std::string& key, DateTime value) {
  JsonValue member;
  member.kind = JsonValue::Kind::kDateTime;
  member.dateTime = value;
  members_[key] = std::move(member);
}

void JsonObject::setObject(const std::string& key, const JsonObject& value) {
  JsonValue member;
  member.kind = JsonValue::Kind::kObject;
  // A single object is kept as the sole element of the vector that arrays use. Only `kind` tells
  // them apart, so an array of one still gets its brackets.
  member.objects.push_back(value);
  members_[key] = std::move(member);
}

void JsonObject::setObjectArray(const std::string& key,
                                const std::vector<JsonObject>& values) {
  JsonValue member;
  member.kind = JsonValue::Kind::kObjectArray;
  member.objects = values;
  members_[key] = std::move(member);
}

void JsonObject::mergeFrom(const JsonObject& other) {
  // On a shared key the value from `other` wins; members found only here stay.
  for (const auto& entry : other.members_)
    members_[entry.first] = entry.second;
}

const JsonValue* JsonObject::find(const std::string& key) const {
  auto it = members_.find(key);
  // The pointer leads into this object and must not outlive it.
  return it == members_.end() ? nullptr : &it->second;
}

std::string JsonObject::toJson() const {
  std::string out;
  appendJson(&out);
  return out;
}

void JsonObject::appendJson(std::string* out) const {
  out->push_back('{');
  bool first = true;
  for (const auto& entry : members_) {
    if (!first)
      out->push_back(',');
    first = false;
    out->push_back('"');
    // Keys are written without escaping, unlike text values, so callers must pass keys free of
    // quotes, backslashes and control characters.
    out->append(entry.first);
    out->append("\":");
    const JsonValue& value = entry.second;
    switch (value.kind) {
      case JsonValue::Kind::kInteger:
        out->append(std::to_string(value.integer));
        break;
      case JsonValue::Kind::kText:
        appendEscapedText(value.text, out);
        break;
      case JsonValue::Kind::kFlag:
        out->append(value.flag ? "true" : "false");
        break;
      case JsonValue::Kind::kDateTime:
        appendDateTimeJson(value.dateTime, out);
        break;
      case JsonValue::Kind::kObject:
        // Calling front() on an empty vector is undefined, hence the separate branch.
        if (value.objects.empty())
          out->append("{}");
        else
          value.objects.front().appendJson(out);
        break;
      case JsonValue::Kind::kObjectArray:
        out->push_back('[');
        for (size_t i = 0; i < value.objects.size(); ++i) {
          if (i > 0)
            out->push_back(',');
          value.objects[i].appendJson(out);
        }
        out->push_back(']');
        break;
    }
  }
  out->push_back('}');
}

// Drops the nested object without a message, so a call on a PropertiesNode adds nothing to the
// event.
void PropertiesNode::setObject(const std::string&, const JsonObject&) {}

}  // namespace analytics
}  // namespace korvel
