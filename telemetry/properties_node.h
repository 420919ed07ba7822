// The analytics kit's value model: an ordered map of typed values
// (JsonObject) that is written as compact JSON, and PropertiesNode, the
// flat property set that event builders fill.
//
// Keys are kept in ascending byte order, so every object is written in that
// order. Every text value passes the strict text rule (isValidText) before it
// is stored; a value that fails is dropped with one line on standard error,
// and the key keeps its earlier value or stays absent.

#ifndef TELEMETRY_PROPERTIES_NODE_H_
#define TELEMETRY_PROPERTIES_NODE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korvel {
namespace analytics {

// A point in time: whole seconds since 1970 (UTC) plus milliseconds 0-999.
struct DateTime {
  int64_t seconds = 0;
  int milliseconds = 0;
};

// The system clock read with millisecond resolution.
DateTime currentDateTime();

// The longest text value that is stored, in bytes.
inline constexpr size_t kMaxTextBytes = 8192;

// True when `text` is at most kMaxTextBytes long and is UTF-8 in the strict
// sense of the record format: printable ASCII plus tab, line feed and
// carriage return, and well-formed two- to four-byte sequences without
// overlong forms, surrogates or code points above U+10FFFF.
bool isValidText(const std::string& text);

class JsonObject;

// One typed member value. Objects and arrays of objects hold their members
// in `objects` (one element for an object).
struct JsonValue {
  enum class Kind { kInteger, kText, kFlag, kDateTime, kObject, kObjectArray };
  Kind kind = Kind::kInteger;
  int64_t integer = 0;
  std::string text;
  bool flag = false;
  DateTime dateTime;
  std::vector<JsonObject> objects;
};

// An ordered map from key to typed value; setting an existing key replaces
// its value.
class JsonObject {
 public:
  JsonObject();
  JsonObject(const JsonObject&);
  JsonObject& operator=(const JsonObject&);
  JsonObject(JsonObject&&) noexcept;
  JsonObject& operator=(JsonObject&&) noexcept;
  virtual ~JsonObject();

  void setInteger(const std::string& key, int64_t value);
  // Stores `value` when it passes isValidText; otherwise writes a diagnostic
  // naming the key and the value to standard error, leaves the key as it was
  // and returns false.
  bool setText(const std::string& key, const std::string& value);
  void setFlag(const std::string& key, bool value);
  void setDateTime(const std::string& key, DateTime value);
  // Stores a nested object (a copy of `value`).
  virtual void setObject(const std::string& key, const JsonObject& value);
  void setObjectArray(const std::string& key,
                      const std::vector<JsonObject>& values);

  // Copies every member of `other` over this object's members.
  void mergeFrom(const JsonObject& other);

  // The member stored under `key`, or null when there is none.
  const JsonValue* find(const std::string& key) const;
  size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }

  // The compact JSON text of the object: members in ascending byte order of
  // their keys, no whitespace, keys unescaped, texts escaped (\b \t \n \f \r
  // \" \\ only, every other byte as it is), date-times as local calendar time
  // "YYYY-MM-DD hh:mm:ss.mmm".
  std::string toJson() const;
  void appendJson(std::string* out) const;

 private:
  std::map<std::string, JsonValue> members_;
};

// The property set of one event: flat, so nested objects are ignored.
class PropertiesNode : public JsonObject {
 public:
  // Does nothing: a property set holds no nested objects.
  void setObject(const std::string& key, const JsonObject& value) override;
};

// Appends `dateTime` as local calendar time between double quotes:
// "\"YYYY-MM-DD hh:mm:ss.mmm\"".
void appendDateTimeJson(const DateTime& dateTime, std::string* out);

}  // namespace analytics
}  // namespace korvel

#endif  // TELEMETRY_PROPERTIES_NODE_H_
