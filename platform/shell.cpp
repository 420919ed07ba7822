/*
 * Sends each folder-browse or open request to the hook set for it, or to the system's own
 * implementation when that hook is empty. One mutex guards both hooks. A call copies its hook
 * under the lock and runs the copy after releasing it, so a hook can itself set hooks without
 * deadlock.
 */
#include "platform/shell.h"

#include <mutex>

#include "platform/shell_system.h"

namespace korvel {
namespace platform {

namespace {

std::mutex hookLock;

// Built on first use. The reference reaches shared state, so callers hold hookLock while they use
// it.
FolderBrowserHook& folderBrowserHook() {
  static FolderBrowserHook hook;
  return hook;
}

ShellOpenHook& shellOpenHook() {
  static ShellOpenHook hook;
  return hook;
}

}  // namespace

FolderChoice browseForFolder(const std::string& title) {
  FolderBrowserHook hook;
  {
    std::lock_guard<std::mutex> guard(hookLock);
    hook = folderBrowserHook();
  }
  return hook ? hook(title) : internal::systemBrowseForFolder(title);
}

void setFolderBrowserHook(FolderBrowserHook hook) {
  std::lock_guard<std::mutex> guard(hookLock);
  folderBrowserHook() = std::move(hook);
}

bool shellOpen(const std::string& verb,
               const std::string& target,
               int showCommand) {
  ShellOpenHook hook;
  {
    std::lock_guard<std::mutex> guard(hookLock);
    hook = shellOpenHook();
  }
  return hook ? hook(verb, target, showCommand)
              : internal::systemShellOpen(verb, target, showCommand);
}

void setShellOpenHook(ShellOpenHook hook) {
  std::lock_guard<std::mutex> guard(hookLock);
  shellOpenHook() = std::move(hook);
}

}  // namespace platform
}  // namespace korvel
