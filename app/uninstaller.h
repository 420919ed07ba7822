// The uninstaller: this same program, placed in the product folder under
// the uninstaller's file name by the finish step (or started with
// -uninstall). It removes the install in its own folder
// (install/uninstall.h) and then itself.
//
// A run: the question (the skinned question dialog over the skin copy
// beside it, or a plain system box when that copy cannot be opened; none
// when silent), the shutdown of the running product (without asking when
// silent), the removal, its analytics event, and, when everything is gone,
// the start of a temporary copy of itself (in a new folder of its own in the
// temporary folder, which only the user and administrators may write) that
// waits for this process to end and deletes the uninstaller and the then
// empty product folder:
// Windows lets no running program delete its own file. Nothing is
// downloaded.

#ifndef APP_UNINSTALLER_H_
#define APP_UNINSTALLER_H_

#include <string>

namespace korvel {

class SetupOptions;

// True when this start uninstalls: the -uninstall switch, or the running
// program's file name is the uninstaller's (any letter case).
bool isUninstallStart(const SetupOptions& options);

// True when this start is the self-removal of an uninstaller (-cleanup).
bool isUninstallCleanupStart(const SetupOptions& options);

// Uninstalls the product in `installDir` (ending with the separator) and
// returns the exit code: 0 when the user declined (nothing changed) or
// everything is gone, kExitUninstallIncomplete when something stayed or the
// folder holds no installed product. `selfPath` is the running uninstaller
// when it lies in that folder: it is left for the self-removal, which is
// started when everything else is gone. Empty: the folder's uninstaller is
// removed like the rest, and the folder when empty. The UI kit's instance
// must be set; the skin is set here.
int uninstallProduct(const std::string& installDir,
                     const SetupOptions& options,
                     const std::string& selfPath);

// The uninstall of the running program's own folder, from the start-up
// (one running copy and COM already settled).
int runUninstaller(const SetupOptions& options);

// The self-removal's temporary copy: waits (at most a minute) for the
// uninstaller's process to end, deletes the uninstaller (a file of that
// name only), then the product folder when it is empty, and marks its own
// file and then its own folder for deletion (at the next restart on
// Windows). Returns 0.
int runUninstallCleanup(const SetupOptions& options);

}  // namespace korvel

#endif  // APP_UNINSTALLER_H_
