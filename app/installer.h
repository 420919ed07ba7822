// The installer's run from process entry to exit code.

#ifndef APP_INSTALLER_H_
#define APP_INSTALLER_H_

namespace korvel {

// Runs the installer and returns the process exit code.
int runInstaller();

}  // namespace korvel

#endif  // APP_INSTALLER_H_
