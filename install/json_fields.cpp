#include "install/json_fields.h"

#include <cstring>
#include <exception>
#include <memory>

namespace korvel {

namespace {

// The member, or null when `object` is null or lacks it; nothing when
// `object` cannot have members.
const Json::Value* memberOf(const Json::Value& object, const char* name) {
  static const Json::Value kNull;
  if (object.isNull())
    return &kNull;
  if (!object.isObject())
    return nullptr;
  const Json::Value* member = object.find(name, name + std::strlen(name));
  return member != nullptr ? member : &kNull;
}

}  // namespace

bool parseJsonDocument(const std::string& text, Json::Value* root) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    return reader->parse(text.data(), text.data() + text.size(), root, &errors);
  } catch (const std::exception&) {
    // Nesting too deep and similar limits of the reader.
    return false;
  }
}

bool readJsonInteger(const Json::Value& object,
                     const char* name,
                     int64_t* value) {
  const Json::Value* member = memberOf(object, name);
  if (member == nullptr)
    return false;
  switch (member->type()) {
    case Json::nullValue:
      *value = 0;
      return true;
    case Json::booleanValue:
      *value = member->asBool() ? 1 : 0;
      return true;
    case Json::intValue:
      *value = member->asInt64();
      return true;
    case Json::uintValue:
      if (!member->isInt64())
        return false;
      *value = member->asInt64();
      return true;
    case Json::realValue: {
      const double number = member->asDouble();
      // Truncation toward zero, for the numbers an int64_t can hold.
      if (!(number > -9.2e18 && number < 9.2e18))
        return false;
      *value = static_cast<int64_t>(number);
      return true;
    }
    default:
      return false;
  }
}

bool readJsonText(const Json::Value& object,
                  const char* name,
                  std::string* value) {
  const Json::Value* member = memberOf(object, name);
  if (member == nullptr)
    return false;
  switch (member->type()) {
    case Json::nullValue:
      value->clear();
      return true;
    case Json::booleanValue:
      *value = member->asBool() ? "true" : "false";
      return true;
    case Json::stringValue:
      *value = member->asString();
      return true;
    default:
      return false;
  }
}

}  // namespace korvel
