// Process entry of the Windows GUI executable. The command line is read from
// the system, not from the entry's arguments.

#include <windows.h>

#include "app/installer.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  return korvel::runInstaller(instance);
}
