#include "ui/running_instance.h"

#include <chrono>
#include <thread>
#include <vector>

#include "common/scrambled_text.h"
#include "common/text.h"
#include "common/ui_text.h"
#include "install/product_names.h"
#include "platform/process.h"
#include "platform/window_link.h"

namespace korvel {

namespace {

constexpr auto kProductWindowClass = KORVEL_SCRAMBLE("KorvelMainWndClass");
// The exit command: a JSON object, sent without a terminating NUL.
constexpr auto kExitCommand = KORVEL_SCRAMBLE("{\"callname\":\"exit\"}");
// This is the length that sendExitCommand passes on, without the NUL. An edit that changes the
// command's length stops compiling here.
static_assert(decltype(kExitCommand)::size() == 19,
              "the exit command is 19 bytes");
constexpr uintptr_t kExitCommandParameter = 1;
constexpr uintptr_t kExitCommandUserValue = 0;
// A product whose window stops answering does not hang the wizard: its
// processes are dealt with afterwards.
constexpr unsigned kExitCommandTimeoutMs = 10000;
// Gives the product time to close its window before the next lookup.
constexpr auto kWaitAfterExitCommand = std::chrono::milliseconds(500);

// UTF-8 here; shown in the ANSI code page.
constexpr auto kCloseProductCaption =
    KORVEL_SCRAMBLE_TEXTS("Korvel 安装", "Korvel Setup");
constexpr auto kCloseProductText = KORVEL_SCRAMBLE_TEXTS(
    "Korvel 正在运行，需要先关闭它才能继续安装。是否关闭 Korvel？",
    "Korvel is running and must be closed before the installation can go "
    "on. Close Korvel?");
constexpr auto kEndProductPrompt = KORVEL_SCRAMBLE_TEXTS(
    "Korvel 的程序仍在运行，继续安装将结束这些程序。是否继续？",
    "Programs of Korvel are still running. Installing ends them. Continue?");
constexpr auto kCloseForUninstallCaption =
    KORVEL_SCRAMBLE_TEXTS("Korvel 卸载", "Uninstall Korvel");
constexpr auto kCloseForUninstallText = KORVEL_SCRAMBLE_TEXTS(
    "Korvel 正在运行，需要先关闭它才能继续卸载。是否关闭 Korvel？",
    "Korvel is running and must be closed before the uninstall can go on. "
    "Close Korvel?");
constexpr auto kEndForUninstallPrompt = KORVEL_SCRAMBLE_TEXTS(
    "Korvel 的程序仍在运行，继续卸载将结束这些程序。是否继续？",
    "Programs of Korvel are still running. Uninstalling ends them. "
    "Continue?");

// The questions of one kind of shutdown, ANSI.
struct ShutdownTexts {
  std::string closeCaption;
  std::string closeText;
  std::string endPrompt;
};

ShutdownTexts installTexts() {
  return {utf8ToAnsi(kCloseProductCaption.str()),
          utf8ToAnsi(kCloseProductText.str()),
          utf8ToAnsi(kEndProductPrompt.str())};
}

ShutdownTexts uninstallTexts() {
  return {utf8ToAnsi(kCloseForUninstallCaption.str()),
          utf8ToAnsi(kCloseForUninstallText.str()),
          utf8ToAnsi(kEndForUninstallPrompt.str())};
}

bool productWindowExists(const std::string& windowClass) {
  return static_cast<bool>(platform::findWindowByClass(windowClass));
}

}  // namespace

RunningProduct installedProduct() {
  return RunningProduct{kProductWindowClass.str(), kProductExeName.str(),
                        kProductHelperExeName.str()};
}

std::string endProductPrompt() {
  return installTexts().endPrompt;
}

bool sendExitCommand(const std::string& windowClass) {
  const platform::WindowRef window = platform::findWindowByClass(windowClass);
  if (!window)
    return false;
  // Kept in a local so that the revealed text outlives the send that reads it through c_str().
  const auto command = kExitCommand.reveal();
  platform::sendCopyData(window, kExitCommandParameter, kExitCommandUserValue,
                         command.c_str(), command.size(), kExitCommandTimeoutMs,
                         nullptr);
  // The send's own result is not looked at: true means that a window was found, not that the
  // product obeyed or answered in time.
  return true;
}

bool sendExitCommand() {
  return sendExitCommand(kProductWindowClass.str());
}

namespace {

// The first command goes out without a question, and the user is asked only if a window is still
// there 500 ms later. Each Yes sends one more command. The rounds have no limit: the loop ends
// when no window of the class is found or the user answers No. With no window at the start, there
// is neither a pause nor a question.
bool closeRunningProduct(const std::string& windowClass,
                         const ShutdownTexts& texts,
                         RunningInstancePrompts& prompts) {
  if (sendExitCommand(windowClass))
    std::this_thread::sleep_for(kWaitAfterExitCommand);
  while (productWindowExists(windowClass)) {
    if (!prompts.askToCloseProduct(texts.closeCaption, texts.closeText))
      return false;
    sendExitCommand(windowClass);
    std::this_thread::sleep_for(kWaitAfterExitCommand);
  }
  return true;
}

bool shutDownProduct(const RunningProduct& product,
                     const ShutdownTexts& texts,
                     RunningInstancePrompts& prompts) {
  if (!closeRunningProduct(product.windowClass, texts, prompts))
    return false;
  // Points at the name to end, or stays null when neither runs. The second name is looked up only
  // when no process has the first.
  const std::string* running = nullptr;
  if (isProcessRunning(product.firstExeName))
    running = &product.firstExeName;
  else if (isProcessRunning(product.secondExeName))
    running = &product.secondExeName;
  if (running != nullptr) {
    // Asked even after the window has closed, because processes can outlive it and termination
    // gives them no chance to finish their work.
    if (prompts.askToEndProduct(texts.endPrompt) == 0)
      return false;
    terminateProcessesByName(*running);
  }
  return true;
}

}  // namespace

bool closeRunningProduct(const std::string& windowClass,
                         RunningInstancePrompts& prompts) {
  return closeRunningProduct(windowClass, installTexts(), prompts);
}

bool closeRunningProduct(RunningInstancePrompts& prompts) {
  return closeRunningProduct(kProductWindowClass.str(), prompts);
}

bool isProcessRunning(const std::string& exeName) {
  std::vector<platform::ProcessEntry> processes;
  // A failed snapshot counts as not running, so callers go on without a question.
  if (!platform::processSnapshot(&processes))
    return false;
  for (const platform::ProcessEntry& process : processes) {
    if (equalsIgnoringAsciiCase(process.exeName, exeName))
      return true;
  }
  return false;
}

bool terminateProcessesByName(const std::string& exeName) {
  std::vector<platform::ProcessEntry> processes;
  if (!platform::processSnapshot(&processes))
    return true;
  // This process may carry the same file name; without the id test it would end itself partway
  // through the loop.
  const platform::ProcessId self = platform::currentProcessId();
  for (const platform::ProcessEntry& process : processes) {
    if (process.id != self && equalsIgnoringAsciiCase(process.exeName, exeName))
      platform::terminateProcess(process.id, 0);
  }
  return true;
}

// The process check follows the command without a pause, so a product that is still closing down
// is terminated.
void shutDownProductAtStart(const RunningProduct& product) {
  sendExitCommand(product.windowClass);
  if (isProcessRunning(product.firstExeName))
    terminateProcessesByName(product.firstExeName);
  else if (isProcessRunning(product.secondExeName))
    terminateProcessesByName(product.secondExeName);
}

void shutDownProductAtStart() {
  shutDownProductAtStart(installedProduct());
}

bool shutDownProductBeforeInstall(const RunningProduct& product,
                                  RunningInstancePrompts& prompts) {
  return shutDownProduct(product, installTexts(), prompts);
}

bool shutDownProductBeforeInstall(RunningInstancePrompts& prompts) {
  return shutDownProductBeforeInstall(installedProduct(), prompts);
}

// Only the texts differ from the install's shutdown, so a change to shutDownProduct affects both.
bool shutDownProductBeforeUninstall(RunningInstancePrompts& prompts) {
  return shutDownProduct(installedProduct(), uninstallTexts(), prompts);
}

}  // namespace korvel
