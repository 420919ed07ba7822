// Shutting down a running copy of the installed product before the install
// replaces its files: politely, with an exit command to its main window,
// and forcefully, by terminating its processes by executable name.
//
// Everything here runs on the UI thread and blocks it while it works. The
// questions to the user go through RunningInstancePrompts, which the wizard
// window implements with its message box and message dialog.

#ifndef UI_RUNNING_INSTANCE_H_
#define UI_RUNNING_INSTANCE_H_

#include <string>

namespace korvel {

// What identifies a running product: the class of its main window and its
// two executable file names (compared without regard to ASCII case).
struct RunningProduct {
  std::string windowClass;
  std::string firstExeName;
  std::string secondExeName;
};

// The installed product's own names.
RunningProduct installedProduct();

// The message dialog's prompt before the install ends the product's
// processes, in the run's language (ANSI).
std::string endProductPrompt();

// The questions asked while shutting the product down.
class RunningInstancePrompts {
 public:
  virtual ~RunningInstancePrompts() = default;

  // A message box with no owner, `caption`, `text` and the buttons Yes and
  // No. True only for Yes.
  virtual bool askToCloseProduct(const std::string& caption,
                                 const std::string& text) = 0;

  // The message dialog owned by the main window with `prompt` as both of
  // its texts. Returns the dialog's result (0 declines).
  virtual int askToEndProduct(const std::string& prompt) = 0;
};

// Sends the exit command (copy-data, message parameter 1, user value 0, the
// 19 bytes of {"callname":"exit"} without a terminator) to a top-level
// window of class `windowClass` and waits until it has been handled. True
// when such a window was found and the command sent; false when there is
// none.
bool sendExitCommand(const std::string& windowClass);
bool sendExitCommand();  // the installed product's window

// Asks the product window to exit, and, while one is left, asks the user
// whether to ask again (waiting 500 ms after each command). True when no
// product window is left; false when the user answered No. Never
// terminates anything.
bool closeRunningProduct(const std::string& windowClass,
                         RunningInstancePrompts& prompts);
bool closeRunningProduct(RunningInstancePrompts& prompts);

// True when a running process has the executable file name `exeName`.
bool isProcessRunning(const std::string& exeName);

// Terminates every process with the executable file name `exeName` (exit
// code 0), except this process itself. Processes that cannot be opened or
// terminated are skipped. Always true.
bool terminateProcessesByName(const std::string& exeName);

// The shutdown when the wizard window initialises: the exit command
// without waiting, then termination of the processes of the first name
// if any run, otherwise of those of the second name. Nobody is asked.
void shutDownProductAtStart(const RunningProduct& product);
void shutDownProductAtStart();

// The shutdown when the user presses install: closeRunningProduct, then,
// when processes of the first name (else of the second name) still run,
// the message dialog and their termination. True when the install may
// start; false when the user declined at either question.
bool shutDownProductBeforeInstall(const RunningProduct& product,
                                  RunningInstancePrompts& prompts);
bool shutDownProductBeforeInstall(RunningInstancePrompts& prompts);

// The same before an uninstall, with the uninstall's questions.
bool shutDownProductBeforeUninstall(RunningInstancePrompts& prompts);

}  // namespace korvel

#endif  // UI_RUNNING_INSTANCE_H_
