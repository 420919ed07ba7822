#include "app/installer.h"

#include <memory>

#include "app/install_session.h"
#include "app/skin.h"
#include "app/uninstaller.h"
#include "common/exit_codes.h"
#include "common/log.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "install/install_state.h"
#include "install/setup_options.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/startup.h"
#include "platform/window_link.h"
#include "telemetry/event_posting.h"
#include "ui/main_wnd.h"
#include "uikit/backend.h"
#include "uikit/paint_manager.h"
#include "uikit/skin_window.h"

namespace korvel {

namespace {

constexpr auto kSkinFailureCaption = KORVEL_SCRAMBLE("Korvel 安装程序");
constexpr auto kSkinFailureText =
    KORVEL_SCRAMBLE("无法下载安装界面，请检查网络连接后重新运行安装程序。");
constexpr auto kLibraryFailureCaption = KORVEL_SCRAMBLE("Korvel 安装程序");
constexpr auto kLibraryFailureText =
    KORVEL_SCRAMBLE("缺少界面组件，安装界面可能无法正常显示。");
constexpr auto kTitleSuffix = KORVEL_SCRAMBLE(" 安装向导");
constexpr auto kSilentWarningLog = KORVEL_SCRAMBLE_FORMAT("%s: %s\n");
constexpr auto kAnotherCopyLog = KORVEL_SCRAMBLE_FORMAT(
    "another copy of the installer is running; this one leaves\n");
constexpr auto kLogFileFailedLog =
    KORVEL_SCRAMBLE_FORMAT("#### log file %s can't be opened\n");

// A silent run has nobody to press a box's button, and the software that
// started it would wait for ever: its warnings go to the log instead.
void logSilentWarning(const std::string& text, const std::string& caption) {
  logLine(kSilentWarningLog, caption.c_str(), text.c_str());
}

void showWarning(bool silent,
                 const RevealedText& text,
                 const RevealedText& caption) {
  if (silent) {
    logSilentWarning(utf8ToAnsi(text.str()), utf8ToAnsi(caption.str()));
    return;
  }
  uikit::showMessageBox(nullptr, utf8ToAnsi(text.str()),
                        utf8ToAnsi(caption.str()), uikit::kMbIconWarning);
}

// The run up to its end; runInstaller() ends the analytics, and the entry
// the process.
int runSteps(void* instance) {
  // The switches are read first: a second copy needs them to tell software
  // that started it silently why it left, and the log file should hear it.
  SetupOptions& options = SetupOptions::instance();
  options.parseCommandLine();
  if (!options.logFile().empty() && !openLogFile(options.logFile()))
    logLine(kLogFileFailedLog, options.logFile().c_str());

  // An uninstaller's self-removal runs while the uninstaller itself still
  // holds the lock below.
  if (isUninstallCleanupStart(options))
    return runUninstallCleanup(options);

  // One running copy: a second one brings the first one's window forward
  // and leaves without a word; silent, it ends with its own code, since
  // nothing was installed. The lock is kept until the process ends.
  static platform::InstanceLock instanceLock;
  const std::string lockName = CMainWnd::className();
  instanceLock.create(lockName);
  if (instanceLock.alreadyExists()) {
    const platform::WindowRef window = platform::findWindowByClass(lockName);
    if (window)
      platform::bringToForeground(window);
    logLine(kAnotherCopyLog);
    return options.silent() ? kExitAnotherCopyRunning : kExitOk;
  }

  if (options.silent())
    uikit::setLayoutFailureBox(&logSilentWarning);

  const platform::ComApartment com;
  if (!com.initialised())
    return kExitOk;

  // An uninstall holds the same lock, so it never runs beside an install.
  if (isUninstallStart(options)) {
    uikit::PaintManager::setInstance(instance);
    return runUninstaller(options);
  }

  // The run's objects, with its stop and its threads. Every ending below
  // goes through its finish(): the run stopped, its threads joined, its
  // analytics flushed.
  const auto session = std::make_unique<InstallSession>(options);
  session->watchStopSignals();
  const InstallState& state = session->state();

  if (!downloadSkin(state.productId, state.testEnvironment,
                    &session->cancellation())) {
    // A stop from outside cut the download short: no box, the stop's code.
    if (session->endAsked(nullptr))
      return session->finish(kExitOk);
    showWarning(options.silent(), kSkinFailureText.reveal(),
                kSkinFailureCaption.reveal());
    // Nothing was installed: a silent run must not report success.
    return session->finish(options.silent() ? kExitSkinUnavailable : kExitOk);
  }
  session->state().skinArchive = skinArchivePath();
  uikit::PaintManager::setInstance(instance);
  setupUiResources();

  if (!platform::loadRequiredLibrary(uikit::requiredLibrary()))
    showWarning(options.silent(), kLibraryFailureText.reveal(),
                kLibraryFailureCaption.reveal());

  // Without a window no loop could end.
  if (!session->openWindow(state.productId + utf8ToAnsi(kTitleSuffix.str())))
    return session->finish(kExitOk);
  return session->finish(uikit::messageLoop());
}

}  // namespace

int runInstaller(void* instance) {
  const int code = runSteps(instance);
  endTelemetry();
  return code;
}

}  // namespace korvel
