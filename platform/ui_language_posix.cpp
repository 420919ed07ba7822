#include "platform/ui_language.h"

#include <stdlib.h>

#include <string>

namespace korvel {
namespace platform {

bool userReadsChinese() {
  // The locale names are ASCII, so the raw environment serves.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (value == nullptr || *value == '\0')
      continue;
    // LANGUAGE is a list of preferences, "zh_CN:en"; the first one counts.
    std::string list(value);
    const size_t start = list.find_first_not_of(':');
    if (start == std::string::npos)
      continue;
    const std::string first = list.substr(start, list.find(':', start) - start);
    return first.size() >= 2 && (first[0] == 'z' || first[0] == 'Z') &&
           (first[1] == 'h' || first[1] == 'H');
  }
  return false;
}

}  // namespace platform
}  // namespace korvel
