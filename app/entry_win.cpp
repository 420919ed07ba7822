// Process entry of the Windows GUI executable. The command line is read from
// the system, not from the entry's arguments.

#include <windows.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "app/installer.h"
#include "common/log.h"
#include "common/scrambled_text.h"
#include "platform/module.h"
#include "platform/process.h"

namespace {

// The first thing the program does: before the static constructors of the
// program and of its libraries (101 is the first priority a program may
// use), and so before anything could load a library, the search for
// libraries is restricted to the system folder. The executable imports
// only libraries that Windows keeps as known libraries and delay-loads the
// others, so none of them can come from the folder the installer was
// downloaded to.
__attribute__((constructor(101))) void restrictLibrarySearchFirst() {
  (void)korvel::platform::restrictLibrarySearch();
}

constexpr auto kUncaughtLine = KORVEL_SCRAMBLE_FORMAT(
    "terminate called after throwing an instance of '%s'\n");
constexpr auto kWhatLine = KORVEL_SCRAMBLE_FORMAT("  what():  %s\n");
constexpr auto kNoExceptionLine =
    KORVEL_SCRAMBLE_FORMAT("terminate called without an active exception\n");

}  // namespace

// What the C++ runtime calls when an exception leaves a thread or a
// noexcept function, or std::terminate is called: the handler it starts
// with. Its own version names the exception's type in words through the
// runtime's demangler, which alone adds about 45 KB to the executable;
// this one writes the same lines with the name as the compiler encodes it
// ("St9bad_alloc") to standard error and ends the process the same way,
// with abort(). (A definition here replaces the runtime's, which the link
// then leaves out; the test programs keep the runtime's.)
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

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // Threads of the install may still be running: the process ends at once,
  // without running static destructors under their feet.
  korvel::platform::exitProcess(korvel::runInstaller(instance));
}
