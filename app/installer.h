// The installer's run from process entry to exit code.

#ifndef APP_INSTALLER_H_
#define APP_INSTALLER_H_

namespace korvel {

// Runs the installer and returns the process exit code (see README.md,
// "Exit codes"). `instance` is the module's instance handle on Windows,
// null on POSIX.
int runInstaller(void* instance);

}  // namespace korvel

#endif  // APP_INSTALLER_H_
