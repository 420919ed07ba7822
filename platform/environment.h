// The process environment. Names and values are ANSI code page texts, as
// the program keeps them; the POSIX stand-in converts them from and to the
// environment's UTF-8.

#ifndef PLATFORM_ENVIRONMENT_H_
#define PLATFORM_ENVIRONMENT_H_

#include <string>

namespace korvel {
namespace platform {

// The value of an environment variable; empty when it is not set.
std::string environmentVariable(const std::string& name);

// Sets (or, with an empty value, removes) an environment variable of this
// process. Returns false when the system refuses.
bool setEnvironmentVariable(const std::string& name, const std::string& value);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_ENVIRONMENT_H_
