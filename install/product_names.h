// Fixed names of the installed product that the install flow and the
// running-instance shutdown share: its executable file names. The first
// is the product's main executable, the one the install starts and whose
// path the registry and the shortcut name.

#ifndef INSTALL_PRODUCT_NAMES_H_
#define INSTALL_PRODUCT_NAMES_H_

#include "common/scrambled_text.h"

namespace korvel {

inline constexpr auto kProductExeName = KORVEL_SCRAMBLE("Korvel.exe");
inline constexpr auto kProductHelperExeName =
    KORVEL_SCRAMBLE("KorvelHelper.exe");

}  // namespace korvel

#endif  // INSTALL_PRODUCT_NAMES_H_
