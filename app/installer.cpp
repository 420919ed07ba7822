#include "app/installer.h"

#include <string>
#include <utility>

#include "app/help.h"
#include "app/install_session.h"
#include "app/skin.h"
#include "app/uninstaller.h"
#include "common/exit_codes.h"
#include "common/log.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "common/ui_text.h"
#include "install/install_state.h"
#include "install/progress_feed.h"
#include "install/setup_options.h"
#include "platform/bounded_output.h"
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

constexpr auto kSkinFailureCaption =
    KORVEL_SCRAMBLE_TEXTS("Korvel 安装程序", "Korvel Setup");
constexpr auto kSkinFailureText = KORVEL_SCRAMBLE_TEXTS(
    "无法下载安装界面，请检查网络连接后重新运行安装程序。",
    "The setup window could not be downloaded. Check your network "
    "connection and run the installer again.");
constexpr auto kLibraryFailureCaption =
    KORVEL_SCRAMBLE_TEXTS("Korvel 安装程序", "Korvel Setup");
constexpr auto kLibraryFailureText = KORVEL_SCRAMBLE_TEXTS(
    "缺少界面组件，安装界面可能无法正常显示。",
    "A component of the setup window is missing; the window may not show "
    "correctly.");
constexpr auto kTitleSuffix = KORVEL_SCRAMBLE_TEXTS(" 安装向导", " Setup");
constexpr auto kSilentWarningLog = KORVEL_SCRAMBLE_FORMAT("%s: %s\n");
constexpr auto kAnotherCopyLog = KORVEL_SCRAMBLE_FORMAT(
    "another copy of the installer is running; this one leaves\n");
constexpr auto kLogFileFailedLog =
    KORVEL_SCRAMBLE_FORMAT("#### log file %s can't be opened\n");
constexpr auto kProgressFileFailedLog =
    KORVEL_SCRAMBLE_FORMAT("#### progress file %s can't be opened: %s\n");

// The progress feed of "-progress", told of the process's end on the one
// way every ending takes (platform::exitProcess). Never destroyed: any
// thread may end the process while it is in use.
ProgressFeed* g_progressFeed = nullptr;

void endProgressFeed(int exitCode) {
  g_progressFeed->finish(exitCode);
}

// A file or pipe that cannot be opened costs a log line; the run goes on
// without its feed.
void openProgressFeed(const std::string& path) {
  platform::BoundedOutput output;
  std::string reason;
  if (!output.open(path, &reason)) {
    logLine(kProgressFileFailedLog, path.c_str(), reason.c_str());
    return;
  }
  g_progressFeed = new ProgressFeed(std::move(output), path);
  platform::setExitHook(&endProgressFeed);
}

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

// The end of the run: analytics not sent by now are dropped (and counted),
// then the process ends with `code`.
void endRun(int code) {
  endTelemetry();
  platform::exitProcess(code);
}

// The run up to its end, which runInstaller() closes as endRun() does.
int runSteps(void* instance) {
  // The switches are read first: a second copy needs them to tell software
  // that started it silently why it left, and the log file should hear it.
  SetupOptions& options = SetupOptions::instance();
  options.parseCommandLine();
  if (options.help())
    return showHelp(options.silent());
  if (!options.logFile().empty() && !openLogFile(options.logFile()))
    logLine(kLogFileFailedLog, options.logFile().c_str());
  // Before anything is shown: every box and window speaks the language.
  chooseUiLanguage(options.language());

  // An uninstaller's self-removal runs while the uninstaller itself still
  // holds the lock below.
  if (isUninstallCleanupStart(options))
    return runUninstallCleanup(options);

  // From here on every ending, a second copy's and an uninstall's too,
  // gets the feed's last line.
  if (!options.progressFile().empty())
    openProgressFeed(options.progressFile());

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

  // The run's objects live until the process ends: the window deletes
  // itself when it is destroyed, and the install worker may still be using
  // the rest.
  InstallSession* session = new InstallSession(options, endRun);
  const InstallState& state = session->state();
  if (g_progressFeed != nullptr)
    g_progressFeed->start([session] { return session->progress(); });

  if (!downloadSkin(state.productId, state.testEnvironment)) {
    showWarning(options.silent(), kSkinFailureText.reveal(),
                kSkinFailureCaption.reveal());
    // Nothing was installed: a silent run must not report success.
    return options.silent() ? kExitSkinUnavailable : kExitOk;
  }
  session->state().skinArchive = skinArchivePath();
  uikit::PaintManager::setInstance(instance);
  setupUiResources();

  if (!platform::loadRequiredLibrary(uikit::requiredLibrary()))
    showWarning(options.silent(), kLibraryFailureText.reveal(),
                kLibraryFailureCaption.reveal());

  session->openWindow(state.productId + utf8ToAnsi(kTitleSuffix.str()));
  return uikit::messageLoop();
}

}  // namespace

int runInstaller(void* instance) {
  const int code = runSteps(instance);
  endTelemetry();
  return code;
}

}  // namespace korvel
