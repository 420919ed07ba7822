// The Windows executable's terminate handler: what the C++ runtime calls
// when an exception leaves a thread or a noexcept function, or
// std::terminate is called. The runtime's own names the exception's type
// in words through its demangler, which alone adds about 45 KB to the
// executable; this one writes the same lines with the name as the compiler
// encodes it ("St9bad_alloc") to standard error and ends the process the
// same way, with abort(). Its definition replaces the runtime's, which the
// link then leaves out. Linked into the installer and into the test
// program that checks it (tests/app).

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "common/log.h"
#include "common/scrambled_text.h"

namespace {

constexpr auto kUncaughtLine = KORVEL_SCRAMBLE_FORMAT(
    "terminate called after throwing an instance of '%s'\n");
constexpr auto kWhatLine = KORVEL_SCRAMBLE_FORMAT("  what():  %s\n");
constexpr auto kNoExceptionLine =
    KORVEL_SCRAMBLE_FORMAT("terminate called without an active exception\n");

}  // namespace

namespace __gnu_cxx {
void __verbose_terminate_handler() {
  static bool terminating = false;
  if (!terminating) {
    terminating = true;
    try {
      const std::type_info* type = abi::__cxa_current_exception_type();
      if (type == nullptr) {
        korvel::errorLine(kNoExceptionLine);
      } else {
        const char* name = type->name();
        korvel::errorLine(kUncaughtLine, name + (name[0] == '*' ? 1 : 0));
        try {
          throw;
        } catch (const std::exception& error) {
          korvel::errorLine(kWhatLine, error.what());
        } catch (...) {
        }
      }
    } catch (...) {
      // No memory left for the lines: the process ends all the same.
    }
  }
  std::abort();
}
}  // namespace __gnu_cxx
