// Process entry of the Windows GUI executable. The command line is read from
// the system, not from the entry's arguments.

#include <windows.h>

#include "app/installer.h"
#include "platform/process.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // Threads of the install may still be running: the process ends at once,
  // without running static destructors under their feet.
  korvel::platform::exitProcess(korvel::runInstaller(instance));
}
