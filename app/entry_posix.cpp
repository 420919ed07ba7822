// Process entry of the POSIX build.

#include "app/installer.h"
#include "platform/process.h"

int main() {
  // Threads of the install may still be running: the process ends at once,
  // without running static destructors under their feet.
  korvel::platform::exitProcess(korvel::runInstaller(nullptr));
}
