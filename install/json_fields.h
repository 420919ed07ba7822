// Reading the JSON answers of the maker's API server (setup dictionary,
// product info) with the program's lenient rules: a missing or null member
// reads as 0 or as an empty text, a boolean as a number or as "true" and
// "false". A member of another shape than the one asked for (a text where
// a number belongs, a number where a text belongs, an object or array
// where either belongs) is a failure, and the caller treats the whole
// answer as unreadable.

#ifndef INSTALL_JSON_FIELDS_H_
#define INSTALL_JSON_FIELDS_H_

#include <json/json.h>

#include <cstdint>
#include <string>

namespace korvel {

// Parses `text` as one JSON document. False on a syntax error.
[[nodiscard]] bool parseJsonDocument(const std::string& text,
                                     Json::Value* root);

// Member `name` of `object` as an integer: missing or null 0, a boolean 0
// or 1, a fractional number truncated toward zero. False when `object` is
// neither an object nor null, or the member is a text, an array, an object
// or a number out of range.
[[nodiscard]] bool readJsonInteger(const Json::Value& object,
                                   const char* name,
                                   int64_t* value);

// Member `name` of `object` as a text (UTF-8, as sent): missing or null
// "", a boolean "true" or "false". False when `object` is neither an
// object nor null, or the member is a number, an array or an object.
[[nodiscard]] bool readJsonText(const Json::Value& object,
                                const char* name,
                                std::string* value);

}  // namespace korvel

#endif  // INSTALL_JSON_FIELDS_H_
