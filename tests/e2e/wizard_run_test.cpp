// The interactive wizard end to end: the installer's own session (the real
// window, headless on POSIX and a Win32 window under Windows, the install
// controller and the download manager) in this process, against the local
// maker server, with the user's presses made by control name. Only the end
// of the process is replaced: the controller's exit ends the message loop
// with its code instead.
//
// The session and the main window are the process's own, as in the
// program, so each case needs a process of its own; CTest runs every case on
// its own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/install_session.h"
#include "app/skin.h"
#include "common/text.h"
#include "common/ui_language.h"
#include "download/extract_7z.h"
#include "install/setup_options.h"
#include "platform/instance_lock.h"
#include "run_support.h"
#include "support/maker_server.h"
#include "support/sample_product.h"
#include "ui/dialogs.h"
#include "ui/main_wnd.h"
#include "uikit/automation.h"
#include "uikit/window.h"

namespace korvel {
namespace e2e {
namespace {

constexpr int kLoopLimitMs = 60000;
// The loop's result when the limit ended it.
constexpr int kTimedOut = -999;
constexpr char kManifest[] = "download/korvel_manifest.xml";

// Looks, from a thread of its own, for a kit window of `className` and
// runs `action` on it on the window thread, inside whatever loop waits for
// messages there then (a dialog's modal loop).
class WindowWatch {
 public:
  using Action = std::function<void(uikit::SkinWindow&)>;

  WindowWatch(uikit::UiHandle anchor,
              const std::string& className,
              Action action)
      : state_(std::make_shared<State>()) {
    state_->action = std::move(action);
    thread_ = std::thread([state = state_, anchor, className] {
      while (!state->done && !state->stop) {
        uikit::runOnWindowThread(
            anchor,
            [state, className] {
              if (state->done)
                return;
              if (uikit::SkinWindow* window = uikit::findKitWindow(className)) {
                state->done = true;
                state->action(*window);
              }
            },
            false);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~WindowWatch() {
    state_->stop = true;
    thread_.join();
  }
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;

 private:
  // Shared with the tasks, which may outlive the watch in the queue.
  struct State {
    std::atomic<bool> done{false};
    std::atomic<bool> stop{false};
    Action action;
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Reads, from a thread of its own, the text of the main window's control
// `name` every 20 ms on the window thread, inside whatever loop runs there,
// and keeps each text that differs from the one before.
class TextRecorder {
 public:
  TextRecorder(uikit::UiHandle window, CMainWnd& wnd, const std::string& name)
      : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, window, &wnd, name] {
      while (!state->stop) {
        uikit::runOnWindowThread(
            window,
            [state, &wnd, name] {
              uikit::Control* control = wnd.findControl(name);
              if (control == nullptr)
                return;
              std::lock_guard<std::mutex> lock(state->lock);
              const std::string text = control->getText();
              if (state->texts.empty() || state->texts.back() != text)
                state->texts.push_back(text);
            },
            false);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~TextRecorder() { stop(); }
  TextRecorder(const TextRecorder&) = delete;
  TextRecorder& operator=(const TextRecorder&) = delete;

  void stop() {
    state_->stop = true;
    if (thread_.joinable())
      thread_.join();
  }
  // The texts seen so far, in UTF-8.
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(state_->lock);
    std::vector<std::string> texts;
    for (const std::string& text : state_->texts)
      texts.push_back(ansiToUtf8(text));
    return texts;
  }

 private:
  // Shared with the tasks, which may outlive the recorder in the queue.
  struct State {
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<std::string> texts;
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// A plain window of the kit.
class OtherWindow : public uikit::NativeWindow {
 public:
  std::string getWindowClassName() const override { return "KorvelTestOther"; }
};

class WizardRunTest : public RunTest {
 protected:
  void SetUp() override {
    // The session of a case outlives it (the install worker may still be
    // using it), so a second case in one process would share the process's
    // main window and options with it.
    static bool caseRan = false;
    ASSERT_FALSE(std::exchange(caseRan, true))
        << "one wizard per process: run the cases through ctest, or one at "
           "a time with --gtest_filter";
    ASSERT_NO_FATAL_FAILURE(RunTest::SetUp());
    world_->removeAfterwards("korvel", "Korvel");
  }

  // Sets the wizard up with the installer's own start-up wiring and the
  // skin of this run, and opens its window. The session lives until the
  // process ends: the install worker may still be using it.
  // The cases speak Chinese unless they ask otherwise, whatever the locale
  // of the machine that runs them.
  void open(const std::vector<std::wstring>& args = {L"korvel_setup", L"-lang",
                                                     L"zh"}) {
    SetupOptions& options = SetupOptions::instance();
    options.parseCommandLine(args);
    // As the start-up does before anything is shown.
    chooseUiLanguage(options.language());
    // Held by a static and never deleted: kept to the end on purpose, and
    // so not a leak.
    static InstallSession* session = nullptr;
    session = new InstallSession(options, [this](int code) { onExit(code); });
    session_ = session;
    ASSERT_TRUE(downloadSkin(session->state().productId, false));
    setupUiResources();
    ASSERT_TRUE(session->openWindow("korvel"));
    wnd_ = &session->window();
    window_ = wnd_->getHwnd();
  }

  // The controller ends the process: here it ends the message loop.
  void onExit(int code) {
    exitCalls_.fetch_add(1);
    uikit::runOnWindowThread(
        window_, [code] { uikit::postQuitMessage(code); }, false);
  }

  // Runs the message loop until it ends, at most kLoopLimitMs.
  int runLoop() {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    const uikit::UiHandle window = window_;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(mutex);
      if (!ended.wait_for(lock, std::chrono::milliseconds(kLoopLimitMs),
                          [&] { return done; })) {
        uikit::runOnWindowThread(
            window, [] { uikit::postQuitMessage(kTimedOut); }, false);
      }
    });
    const int code = uikit::messageLoop();
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    ended.notify_all();
    watchdog.join();
    return code;
  }

  // Pumps the window's messages until `condition` holds, at most
  // `timeoutMs`.
  template <typename Condition>
  bool pumpUntil(Condition condition, int timeoutMs) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      uikit::dispatchPendingMessages();
      if (condition())
        return true;
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The failure events the receiver got: (error text, network flag).
  std::vector<std::pair<std::string, bool>> failures() const {
    std::vector<std::pair<std::string, bool>> list;
    for (const AnalyticsEvent& event : maker_->events()) {
      if (event.name == "installer_fail") {
        list.emplace_back(event.properties["error_text"].asString(),
                          event.properties["network_error"].asBool());
      }
    }
    return list;
  }

  // Opens the wizard, whose run must bring the network-error dialog by
  // itself, over the options page; its button ends the run, and the one
  // failure event is `failure`, with `trustFailure` ("<none>": without).
  void expectNetworkErrorDialog(const std::pair<std::string, bool>& failure,
                                const std::string& trustFailure) {
    open();
    bool dialogSeen = false;
    int pageUnderDialog = -1;
    WindowWatch watch(
        window_, netErrWndClassName(), [&](uikit::SkinWindow& dialog) {
          dialogSeen = true;
          pageUnderDialog = wnd_->pageTabs->getCurSel();
          EXPECT_EQ(uikit::getWindowOwner(dialog.getHwnd()), window_);
          EXPECT_TRUE(uikit::pressControl(dialog, "okBtn"));
        });

    EXPECT_EQ(runLoop(), 0);
    EXPECT_TRUE(dialogSeen);
    EXPECT_EQ(pageUnderDialog, 0);
    EXPECT_EQ(exitCalls_.load(), 1);
    ASSERT_TRUE(maker_->waitForEvent("installer_fail", 10000));
    EXPECT_EQ(failures(), (std::vector<std::pair<std::string, bool>>{failure}));
    for (const AnalyticsEvent& event : maker_->events()) {
      if (event.name == "installer_fail") {
        EXPECT_EQ(event.properties.get("trust_failure", "<none>").asString(),
                  trustFailure);
      }
    }
  }

  bool progressTimerRunning() const {
    return uikit::isTimerRunning(window_, CMainWnd::kProgressTimerId);
  }

  InstallSession* session_ = nullptr;
  CMainWnd* wnd_ = nullptr;
  uikit::UiHandle window_ = nullptr;
  std::atomic<int> exitCalls_{0};
};

TEST_F(WizardRunTest, AnInteractiveInstallGoesFromTheAgreementToTheFinish) {
  publishProduct();
  open();
  EXPECT_EQ(wnd_->pageTabs->getCurSel(), 0);
  // "korvel" is not among the dictionary's products that start agreed.
  EXPECT_FALSE(wnd_->agreementOption->isSelected());
  EXPECT_FALSE(uikit::pressControl(*wnd_, "installBtn"));
  ASSERT_TRUE(uikit::pressControl(*wnd_, "agreementOption"));
  ASSERT_TRUE(uikit::pressControl(*wnd_, "installBtn"));
  EXPECT_EQ(wnd_->pageTabs->getCurSel(), 1);
  EXPECT_TRUE(progressTimerRunning());

  // The worker deploys, finishes, shows the finished page and starts the
  // product; then the process would end with 0.
  EXPECT_EQ(runLoop(), 0);
  EXPECT_EQ(exitCalls_.load(), 1);
  EXPECT_EQ(wnd_->pageTabs->getCurSel(), 2);
  EXPECT_EQ(wnd_->statusLabel->getText(), utf8ToAnsi("安装完成"));
  EXPECT_FALSE(progressTimerRunning());

  const std::string dir = world_->installDir("korvel");
  expectProductFiles(dir);
  expectRegistration(dir, ExpectedInstall());
  expectProductStarted(dir);
  expectInstallEvents(*maker_, ExpectedInstall());
  expectApiRequests(*maker_, ExpectedInstall());
  EXPECT_TRUE(maker_->waitForEvent("installer_install_click", 10000));
}

// The progress page below the percentage, in English: the sizes (and the
// speed) while the packages arrive over a slow link, then, once the last
// package is in and only its unpacking is left, that the install is
// finishing. The last package is 64 MiB of zeros, little to fetch and much
// to unpack and check.
TEST_F(WizardRunTest, TheProgressPageTellsTheSizesAndThenThatItIsFinishing) {
  namespace fs = std::filesystem;
  test::TempDir product("korvel-progress-product");
  fs::copy(fs::u8path(test_support::sampleProductFolder()),
           fs::u8path(product.path()), fs::copy_options::recursive);
  {
    // Bytes that no compression shrinks: the package is as large.
    std::mt19937 generator(11);
    std::string random(3 * 1024 * 1024, '\0');
    for (char& c : random)
      c = static_cast<char>(generator() & 0xFF);
    std::ofstream out(fs::u8path(product.file("media.bin")), std::ios::binary);
    out << random;
    std::ofstream zeros(fs::u8path(product.file("zz_tail.bin")),
                        std::ios::binary);
    const std::string block(1024 * 1024, '\0');
    for (int i = 0; i < 64; ++i)
      zeros << block;
  }
  test_support::ProductToPublish publish;
  publish.folder = product.path();
  publish.threadCount = 1;  // one file after another, in manifest order
  std::string error;
  ASSERT_TRUE(test_support::publishProduct(server(), publish, &error)) << error;
  ASSERT_TRUE(maker_->setStandingFault("download/files/", "linkrate:1000000"));

  open({L"korvel_setup", L"-lang", L"EN"});
  ASSERT_EQ(uiLanguage(), UiLanguage::kEnglish);
  ASSERT_TRUE(uikit::pressControl(*wnd_, "agreementOption"));
  TextRecorder recorder(window_, *wnd_, "progressDetail");
  ASSERT_TRUE(uikit::pressControl(*wnd_, "installBtn"));
  EXPECT_EQ(runLoop(), 0);
  recorder.stop();
  EXPECT_EQ(wnd_->pageTabs->getCurSel(), 2);
  EXPECT_EQ(wnd_->statusLabel->getText(), "Installation complete");

  const std::vector<std::string> texts = recorder.texts();
  std::string all;
  for (const std::string& text : texts)
    all += "\n  " + text;
  // Sizes below the total while the packages arrive, with a speed...
  const std::regex arriving(
      "([0-9]+\\.[0-9]) MB / ([0-9]+\\.[0-9]) MB, [0-9.]+ [KM]B/s.*");
  bool partway = false;
  for (const std::string& text : texts) {
    std::smatch m;
    if (std::regex_match(text, m, arriving) &&
        std::stod(m[1].str()) < std::stod(m[2].str()))
      partway = true;
  }
  EXPECT_TRUE(partway) << all;
  // ...then, last, the whole and that it is finishing.
  ASSERT_FALSE(texts.empty());
  std::smatch m;
  EXPECT_TRUE(std::regex_match(
      texts.back(), m,
      std::regex("([0-9]+\\.[0-9]) MB / \\1 MB, Download complete, finishing "
                 "the installation\\.\\.\\.")))
      << all;
  EXPECT_TRUE(fs::exists(fs::u8path(ansiToUtf8(world_->installDir("korvel"))) /
                         "zz_tail.bin"));
  setUiLanguage(UiLanguage::kChinese);
}

// What the free-space probe answers in the test below.
std::atomic<int64_t> g_freeBytes{-1};
int64_t probedFreeBytes(const std::wstring&) {
  return g_freeBytes.load();
}

// A folder whose volume cannot hold the product: the install press shows a
// notice with the figures over the wizard, which stays on its options page;
// with room, the same press installs.
TEST_F(WizardRunTest, AFolderWithoutRoomBringsANoticeAndTheOptionsStay) {
  publishProduct();
  setFreeSpaceProbe(&probedFreeBytes);
  g_freeBytes = 1000;
  open();
  // The manifest has been read once the packages are being fetched.
  ASSERT_TRUE(pumpUntil([&] { return session_->downloads().neededBytes() > 0; },
                        30000));
  ASSERT_TRUE(uikit::pressControl(*wnd_, "agreementOption"));

  std::string notice;
  {
    WindowWatch watch(
        window_, netErrWndClassName(), [&](uikit::SkinWindow& dialog) {
          EXPECT_EQ(uikit::getWindowOwner(dialog.getHwnd()), window_);
          if (uikit::Control* text = dialog.findControl("messageText"))
            notice = text->getText();
          EXPECT_TRUE(uikit::pressControl(dialog, "okBtn"));
        });
    ASSERT_TRUE(uikit::pressControl(*wnd_, "installBtn"));
  }
  EXPECT_NE(notice.find(utf8ToAnsi("只有 0.0 MB")), std::string::npos)
      << ansiToUtf8(notice);
  EXPECT_EQ(wnd_->pageTabs->getCurSel(), 0);
  EXPECT_FALSE(progressTimerRunning());
  EXPECT_FALSE(std::filesystem::exists(
      std::filesystem::u8path(ansiToUtf8(world_->installDir("korvel")))));

  g_freeBytes = -1;  // the system does not tell: the install goes on
  ASSERT_TRUE(uikit::pressControl(*wnd_, "installBtn"));
  EXPECT_EQ(wnd_->pageTabs->getCurSel(), 1);
  EXPECT_EQ(runLoop(), 0);
  expectProductFiles(world_->installDir("korvel"));
  setFreeSpaceProbe(nullptr);
}

TEST_F(WizardRunTest, AnUnreachableManifestBringsTheNetworkErrorDialog) {
  publishProduct();
  ASSERT_TRUE(maker_->setStandingFault(kManifest, "drop:0"));
  expectNetworkErrorDialog({"install failed err:6", true}, "<none>");
}

// A manifest that the build's keys do not vouch for is, to the user, one
// that could not be had; the event says which check refused it.
TEST_F(WizardRunTest, AnUnsignedManifestBringsTheNetworkErrorDialog) {
  publishProduct();
  ASSERT_TRUE(maker_->setStandingFault(std::string(kManifest) + ".minisig",
                                       "status:404"));
  expectNetworkErrorDialog({"install failed err:9", false},
                           "signature missing");
  for (const auto& record : maker_->fileRequests())
    EXPECT_NE(record.path.compare(0, 15, "download/files/"), 0) << record.path;
}

TEST_F(WizardRunTest, AMalformedManifestIsOnlyReportedAndTheWindowStays) {
  publishProduct();
  ASSERT_TRUE(maker_->putManifest("<manifest><item></manifest>"));
  open();
  ASSERT_TRUE(pumpUntil([&] { return !failures().empty(); }, 30000));
  EXPECT_EQ(failures(), (std::vector<std::pair<std::string, bool>>{
                            {"install failed err:3", false}}));
  // Nothing follows the event: no dialog, no end, the options page stays.
  pumpUntil([] { return false; }, 1000);
  EXPECT_EQ(uikit::findKitWindow(netErrWndClassName()), nullptr);
  EXPECT_EQ(exitCalls_.load(), 0);
  EXPECT_TRUE(uikit::isWindowShown(window_));
  EXPECT_EQ(wnd_->pageTabs->getCurSel(), 0);

  // The user closes it: the close event is sent, the loop ends with 0.
  ASSERT_TRUE(uikit::pressControl(*wnd_, "closebtn"));
  EXPECT_EQ(runLoop(), 0);
  EXPECT_EQ(exitCalls_.load(), 0);
  EXPECT_TRUE(maker_->waitForEvent("installer_window_close", 10000));
}

// A folder the user typed that cannot hold the product (a file): the press
// goes on to the progress page as ever, and the run then reports the
// failure instead of an install: no finished page or status, nothing
// registered or started, no finish event or install report. The window
// stays until the user closes it.
TEST_F(WizardRunTest, AFolderThatCannotBeMadeIsReportedAndNothingInstalled) {
  publishProduct();
  test::TempDir chosen("korvel chosen");
  const std::string file = chosen.file("a file");
  ASSERT_TRUE(test::writeFileBytes(file, "not a folder"));
  open();
  wnd_->folderEdit->setText(file);
  ASSERT_TRUE(uikit::pressControl(*wnd_, "agreementOption"));
  ASSERT_TRUE(uikit::pressControl(*wnd_, "installBtn"));
  EXPECT_EQ(wnd_->pageTabs->getCurSel(), 1);

  ASSERT_TRUE(pumpUntil([&] { return !failures().empty(); }, 30000));
  EXPECT_EQ(failures(), (std::vector<std::pair<std::string, bool>>{
                            {"install failed err:11", false}}));
  pumpUntil([] { return false; }, 1000);
  EXPECT_EQ(exitCalls_.load(), 0);
  EXPECT_EQ(uikit::findKitWindow(netErrWndClassName()), nullptr);
  EXPECT_EQ(wnd_->pageTabs->getCurSel(), 1);
  EXPECT_NE(wnd_->statusLabel->getText(), utf8ToAnsi("安装完成"));
  for (const AnalyticsEvent& event : maker_->events())
    EXPECT_NE(event.name, "installer_finish");
  for (const Json::Value& request : maker_->apiRequests())
    EXPECT_EQ(request["kind"].asString(), "dictionary");
  EXPECT_FALSE(
      readRegistry(platform::RegistryHive::kClassesRoot, "korvel", nullptr)
          .found);
  EXPECT_FALSE(readRegistry(platform::RegistryHive::kLocalMachine,
                            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
                            "Uninstall\\korvel",
                            "InstallLocation")
                   .found);
  EXPECT_EQ(test::readFileBytes(file), "not a folder");

  ASSERT_TRUE(uikit::pressControl(*wnd_, "closebtn"));
  EXPECT_EQ(runLoop(), 0);
  EXPECT_EQ(exitCalls_.load(), 0);
}

TEST_F(WizardRunTest, ASecondStartBringsThisWindowForwardAndLeaves) {
  publishProduct();
  // This process is the first copy: it holds the start-up's lock.
  platform::InstanceLock lock;
  ASSERT_TRUE(lock.create(CMainWnd::className()));
  ASSERT_FALSE(lock.alreadyExists());
  open();
  // Another window takes the foreground, so that bringing this one forward
  // shows.
  OtherWindow other;
  ASSERT_NE(other.create(nullptr, "other",
                         uikit::kWsVisible | uikit::kWsOverlappedWindow, 0, 0,
                         0, 200, 100),
            nullptr);
  other.showWindow(true);
  // The system's own notes of the change (under Wine, X focus events) are
  // let through before the second start, so none of them arrives later.
  ASSERT_TRUE(pumpUntil(
      [&] { return uikit::isForegroundWindow(other.getHwnd()); }, 5000));
  pumpUntil([] { return false; }, 1000);
  ASSERT_FALSE(uikit::isForegroundWindow(window_));

  const InstallerExit second =
      waitForInstaller(startInstaller(installerProgram(), {"-slient"}), 60000);
  ASSERT_TRUE(second.ended);
  EXPECT_EQ(second.code, 5);
  EXPECT_LT(second.milliseconds, 10000);
  EXPECT_TRUE(
      pumpUntil([&] { return uikit::isForegroundWindow(window_); }, 5000))
      << "the other window in front: "
      << uikit::isForegroundWindow(other.getHwnd());
  other.sendUiMessage(uikit::kWmClose);
  // The second copy fetched nothing and installed nothing; this one is
  // still on its options page.
  size_t skinRequests = 0;
  for (const auto& record : maker_->fileRequests())
    skinRequests += record.path.compare(0, 6, "skins/") == 0 ? 1 : 0;
  EXPECT_EQ(skinRequests, 1u);
  EXPECT_EQ(maker_->apiRequests().size(), 1u);
  EXPECT_EQ(wnd_->pageTabs->getCurSel(), 0);

  ASSERT_TRUE(uikit::pressControl(*wnd_, "closebtn"));
  EXPECT_EQ(runLoop(), 0);
}

}  // namespace
}  // namespace e2e
}  // namespace korvel
