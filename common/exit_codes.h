// Exit codes of the installer process, the one table every layer ends the
// process with (README.md, "Exit codes"). Codes 2 to 7, 9 and 11 belong
// to silent runs, which other software starts and judges by the exit code.
//
// KORVEL_EXIT_CODES is the table itself, one line per code: its
// enumerator, its value, its name (the progress feed's "exit_name") and
// what it means, in the words of the -help table. A new code is one more
// line here; the enumeration, the names and the help's table all follow
// from it.

#ifndef COMMON_EXIT_CODES_H_
#define COMMON_EXIT_CODES_H_

#include <string>
#include <vector>

// clang-format off
#define KORVEL_EXIT_CODES(X)                                                   \
  X(kExitOk, 0, "ok",                                                          \
    "installed, or ended by the user (the window closed, the network-error "   \
    "dialog confirmed), or an interactive second copy; also -help")            \
  X(kExitLayoutFailed, 1, "layout_failed",                                     \
    "the skin's layout could not be built")                                    \
  X(kExitIncompleteInstall, 2, "incomplete_install",                           \
    "a silent install ended, but at least one package is not in place, or "    \
    "an item of the manifest was refused")                                     \
  X(kExitManifestInvalid, 3, "manifest_invalid",                               \
    "a silent install stopped: the download manifest is not well-formed, or "  \
    "names one target twice")                                                  \
  X(kExitSkinUnavailable, 4, "skin_unavailable",                               \
    "a silent run stopped: no skin could be downloaded")                       \
  X(kExitAnotherCopyRunning, 5, "another_copy_running",                        \
    "a silent run left at once: another copy of the installer is running")     \
  X(kExitManifestUnreachable, 6, "manifest_unreachable",                       \
    "a silent install stopped: the download manifest could not be fetched")    \
  X(kExitNotEnoughSpace, 7, "not_enough_space",                                \
    "a silent install stopped before any download: the install folder's "      \
    "volume has too little free space")                                        \
  X(kExitUninstallIncomplete, 8, "uninstall_incomplete",                       \
    "an uninstall left something in place, or found no installed product")     \
  X(kExitManifestUntrusted, 9, "manifest_untrusted",                           \
    "a silent install stopped: the download manifest is not trusted (its "     \
    "signature, expiry, serial or packages' SHA-256)")                         \
  X(kExitInstallFolderUnusable, 11, "install_folder_unusable",                 \
    "a silent install stopped before the manifest was asked for: the install " \
    "folder cannot be made, or nothing can be written in it")
// clang-format on

namespace korvel {

enum ExitCode : int {
#define KORVEL_EXIT_CODE_ENUMERATOR(id, value, name, meaning) id = value,
  KORVEL_EXIT_CODES(KORVEL_EXIT_CODE_ENUMERATOR)
#undef KORVEL_EXIT_CODE_ENUMERATOR
};

// The name of exit code `code` ("incomplete_install"); "unknown" for a
// code the table does not have.
std::string exitCodeName(int code);

// One row of the table, its texts restored.
struct ExitCodeRow {
  int code = 0;
  std::string name;
  std::string meaning;
};

// Every row of the table, in its order.
std::vector<ExitCodeRow> exitCodeRows();

}  // namespace korvel

#endif  // COMMON_EXIT_CODES_H_
