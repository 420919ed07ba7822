// The build's settings: the constants of the settings profile chosen at
// configure time (korvel::profile::k..., scrambled) and the resolution of the
// "{server}" placeholder that server addresses in a profile may hold.

#ifndef COMMON_BUILD_SETTINGS_H_
#define COMMON_BUILD_SETTINGS_H_

#include <string>

#include "common/scrambled_text.h"
#include "profile/profile_settings.h"

namespace korvel {
namespace settings {

// Name of the environment variable, and of the file beside the executable,
// that may give the server base at run time when the profile allows it.
inline constexpr char kServerOverrideVariable[] = "KORVEL_SERVER";
inline constexpr char kServerOverrideFile[] = "korvel-server.txt";

// The base address that "{server}" stands for: the run-time override when
// the profile allows one and one is given (the environment variable first,
// then the first line of the file beside the executable), otherwise the
// profile's SERVER_BASE. Without a trailing '/'.
std::string serverBase();

// A profile text with every "{server}" replaced by serverBase().
std::string resolveServer(const std::string& text);

template <size_t N>
std::string resolveServer(const ScrambledText<N>& text) {
  return resolveServer(text.reveal().str());
}

}  // namespace settings
}  // namespace korvel

#endif  // COMMON_BUILD_SETTINGS_H_
