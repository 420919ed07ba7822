// Exit codes of the installer process, the one table every layer ends the
// process with (README.md, "Exit codes"). Codes 2 to 7, 9 and 10 belong
// to silent runs, which other software starts and judges by the exit code.

#ifndef COMMON_EXIT_CODES_H_
#define COMMON_EXIT_CODES_H_

namespace korvel {

enum ExitCode : int {
  // Every ending of the program's own, including a closed window.
  kExitOk = 0,
  // The skin's layout could not be built.
  kExitLayoutFailed = 1,
  // A silent install ended, but some package is not in place.
  kExitIncompleteInstall = 2,
  // A silent install stopped: the download manifest was not well-formed.
  kExitManifestInvalid = 3,
  // A silent run stopped: no skin could be downloaded.
  kExitSkinUnavailable = 4,
  // A silent run found another copy of the installer running and left.
  kExitAnotherCopyRunning = 5,
  // A silent install stopped: the download manifest could not be fetched.
  kExitManifestUnreachable = 6,
  // A silent install stopped before any package was downloaded: the install
  // folder's volume has less free space than the product needs.
  kExitNotEnoughSpace = 7,
  // An uninstall ended with something it removes still in place (a file in
  // use, a key it may not delete), or found no installed product in its
  // folder.
  kExitUninstallIncomplete = 8,
  // A silent install stopped before any package was unpacked: the download
  // manifest is not one the build's keys trust (its signature is missing or
  // fails, it has expired, its serial is lower than the installed one, or
  // it lacks the packages' SHA-256).
  kExitManifestUntrusted = 9,
  // A silent run was cancelled by a signal (SIGINT, SIGTERM; a console's
  // Ctrl+C or close on Windows): it stopped in order, kept the package
  // cache and wrote no install record.
  kExitCancelledBySignal = 10,
};

}  // namespace korvel

#endif  // COMMON_EXIT_CODES_H_
