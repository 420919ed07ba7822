#include "platform/ui_language.h"

#include <windows.h>

namespace korvel {
namespace platform {

bool userReadsChinese() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE;
}

}  // namespace platform
}  // namespace korvel
