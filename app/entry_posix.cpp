// Process entry of the POSIX build.

#include "app/installer.h"

int main() {
  return korvel::runInstaller(nullptr);
}
