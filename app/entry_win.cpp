// Process entry of the Windows GUI executable. The command line is read from
// the system, not from the entry's arguments.

#include <windows.h>

#include "app/installer.h"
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

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // Threads of the install may still be running: the process ends at once,
  // without running static destructors under their feet.
  korvel::platform::exitProcess(korvel::runInstaller(instance));
}
