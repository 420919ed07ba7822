// The uninstaller end to end: a silent install of the sample product from
// the local maker server, then the uninstaller that the install placed in
// the product folder, as a child process (under wine64 the Windows
// executable) and, for the questions, in the test process with the dialogs
// answered by control name. Judged by what is left in the folder, on the
// desktop and in the registry, and by what the analytics receiver got.
//
// The in-process cases own the process's UI kit and telemetry: CTest runs
// every case on its own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/uninstaller.h"
#include "common/text.h"
#include "install/setup_options.h"
#include "platform/module.h"
#include "platform_test_support.h"
#include "run_support.h"
#include "support/sample_product.h"
#include "ui/dialogs.h"
#include "ui/running_instance.h"
#include "uikit/automation.h"
#include "uikit/window.h"

namespace korvel {
namespace e2e {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;

constexpr unsigned kRunLimitMs = 90000;
constexpr char kRegistrationPrefix[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr char kUserFile[] = "my notes.txt";

bool onWindows() {
  return platform::kPathSeparator == '\\';
}

fs::path native(const std::string& ansiPath) {
  return fs::u8path(ansiToUtf8(ansiPath));
}

bool exists(const std::string& ansiPath) {
  std::error_code error;
  return fs::exists(native(ansiPath), error);
}

// Looks, from a thread of its own, for a kit window of `className` and
// presses its control `button` on the window thread, inside whatever loop
// waits for messages there then (a dialog's modal loop).
class DialogAnswer {
 public:
  DialogAnswer(uikit::UiHandle anchor,
               const std::string& className,
               const std::string& button)
      : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, anchor, className, button] {
      while (!state->done && !state->stop) {
        uikit::runOnWindowThread(
            anchor,
            [state, className, button] {
              if (state->done)
                return;
              if (uikit::SkinWindow* window = uikit::findKitWindow(className)) {
                state->done = true;
                if (uikit::Control* text = window->findControl("messageText"))
                  state->text = text->getText();
                state->pressed = uikit::pressControl(*window, button);
              }
            },
            false);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~DialogAnswer() {
    state_->stop = true;
    thread_.join();
  }
  DialogAnswer(const DialogAnswer&) = delete;
  DialogAnswer& operator=(const DialogAnswer&) = delete;

  bool pressed() const { return state_->pressed; }
  // The dialog's message text (ANSI), once it has been answered.
  std::string text() const { return state_->text; }

 private:
  struct State {
    std::atomic<bool> done{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> pressed{false};
    std::string text;
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// A plain window of the kit, the thread's anchor for the answers.
class AnchorWindow : public uikit::NativeWindow {
 public:
  std::string getWindowClassName() const override { return "KorvelTestAnchor"; }
};

class UninstallRunTest : public RunTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunTest::SetUp());
    dir_ = world_->installDir("korvel");
    world_->removeAfterwards("korvel", "Korvel");
  }

  // Runs `program` with `args` to its end; the exit code.
  int run(const std::string& program, const std::vector<std::string>& args) {
    const platform::ProcessId id = startInstaller(program, args);
    test::ProcessGuard guard(id);
    EXPECT_NE(id, 0u) << program;
    if (id == 0)
      return -1;
    const InstallerExit exit = waitForInstaller(id, kRunLimitMs);
    EXPECT_TRUE(exit.ended) << program << " did not end";
    return exit.code;
  }

  // A silent install of the sample product, which then starts it once;
  // returns when the product has ended, with the receiver's events
  // forgotten.
  void install() {
    publishProduct();
    ASSERT_EQ(run(installerProgram(), {"-slient"}), 0);
    ASSERT_EQ(waitForProductStarts(dir_, 1, 30000).size(), 1u);
    ASSERT_TRUE(
        waitUntil([] { return !isProcessRunning("Korvel.exe"); }, 30000));
    ASSERT_TRUE(exists(uninstaller()));
    ASSERT_TRUE(exists(dir_ + "uninstall_skin.zip"));
    ASSERT_TRUE(maker_->waitForEvent("installer_finish", 10000));
    maker_->forgetReceived();
  }

  std::string uninstaller() const { return dir_ + "Uninstall.exe"; }
  // The installed path of a product file named as the sample lists it.
  std::string installed(const std::string& file) const {
    return dir_ + utf8ToAnsi(replaceAll(
                      file, "/", std::string(1, platform::kPathSeparator)));
  }
  std::string logFile() const { return world_->tempFolder() + "/u.log"; }

  // Puts a file of the user's into the product folder.
  void addUserFile() {
    std::ofstream out(native(dir_ + kUserFile), std::ios::binary);
    out << "mine\n";
    ASSERT_TRUE(out.good());
  }

  // Every trace of the install is gone: the record's files and folders,
  // the shortcut, the icon, the marker, both keys, the record and the
  // skin copy. The product's own start record and `kept` stay.
  void expectRemoved() {
    for (const std::string& file : test_support::sampleProductFiles())
      EXPECT_FALSE(exists(installed(file))) << file;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(native(dir_), error))
      EXPECT_FALSE(entry.is_directory()) << entry.path().u8string();
    EXPECT_FALSE(exists(world_->shortcutPath("Korvel")));
    for (const char* name : {"korvel.ico", "korvel.pid", "install_record.json",
                             "uninstall_skin.zip"})
      EXPECT_FALSE(exists(dir_ + name)) << name;
    EXPECT_FALSE(
        readRegistry(RegistryHive::kClassesRoot, "korvel", nullptr).found);
    EXPECT_FALSE(readRegistry(RegistryHive::kLocalMachine,
                              std::string(kRegistrationPrefix) + "korvel",
                              "DisplayName")
                     .found);
  }

  // The analytics event of the uninstall.
  Json::Value uninstallEvent() {
    EXPECT_TRUE(maker_->waitForEvent("installer_uninstall", 10000));
    for (const AnalyticsEvent& event : maker_->events()) {
      if (event.name == "installer_uninstall")
        return event.properties;
    }
    return Json::Value();
  }

  std::string dir_;
};

TEST_F(UninstallRunTest, ASilentUninstallRemovesTheInstallAndKeepsUserFiles) {
  ASSERT_NO_FATAL_FAILURE(install());
  addUserFile();
  const size_t fileRequests = maker_->fileRequests().size();
  EXPECT_EQ(run(uninstaller(), {"-slient", "-log", logFile()}), 0);
  expectRemoved();
  EXPECT_TRUE(exists(dir_ + kUserFile));
  // The uninstaller's copy in the temporary folder removes it once it has
  // ended; the folder stays with the user's file.
  EXPECT_TRUE(waitUntil([&] { return !exists(uninstaller()); }, 60000));
  EXPECT_TRUE(exists(dir_ + kUserFile));

  const Json::Value event = uninstallEvent();
  EXPECT_EQ(event["product_id"].asString(), "korvel");
  EXPECT_EQ(event["removed_files"].asUInt(),
            test_support::sampleProductFiles().size());
  EXPECT_TRUE(event["complete"].asBool());
  // Nothing was downloaded (no skin, manifest, package or asset): the
  // analytics post was its one request.
  const auto requests = maker_->fileRequests();
  for (size_t i = fileRequests; i < requests.size(); ++i)
    EXPECT_EQ(requests[i].path, "sync");
}

TEST_F(UninstallRunTest, WithNothingOfTheUserLeftTheFolderGoesToo) {
  ASSERT_NO_FATAL_FAILURE(install());
  ASSERT_TRUE(fs::remove(native(dir_ + test_support::kSampleProductRecord)));
  // The switch in any letter case.
  EXPECT_EQ(run(uninstaller(), {"-SLIENT"}), 0);
  expectRemoved();
  EXPECT_TRUE(waitUntil([&] { return !exists(dir_); }, 60000)) << dir_;
  if (!onWindows()) {
    // The POSIX stand-in's temporary copy unlinks itself; Windows deletes
    // it at the next restart.
    EXPECT_TRUE(waitUntil(
        [&] {
          for (const auto& entry :
               fs::directory_iterator(fs::u8path(world_->tempFolder()))) {
            if (entry.path().filename().u8string().rfind("korvel_uninstall_",
                                                         0) == 0)
              return false;
          }
          return true;
        },
        60000));
  }
}

// A listed file that cannot be removed (held open on Windows; on POSIX,
// where tests run as root and no file mode stops a removal, a folder in
// its place): the code says so, the log names it, everything else goes,
// and what a second run needs stays; once the file is free, a second run
// finishes the job.
TEST_F(UninstallRunTest, AFileThatCannotBeRemovedEndsWithEightAndIsLogged) {
  ASSERT_NO_FATAL_FAILURE(install());
  const std::vector<std::string> files = test_support::sampleProductFiles();
  ASSERT_GE(files.size(), 2u);
  const std::string stuck = installed(files.back());
  std::unique_ptr<std::ifstream> held;
  if (onWindows()) {
    held = std::make_unique<std::ifstream>(native(stuck), std::ios::binary);
    ASSERT_TRUE(held->is_open());
  } else {
    ASSERT_TRUE(fs::remove(native(stuck)));
    ASSERT_TRUE(fs::create_directories(native(stuck) / "inside"));
  }

  EXPECT_EQ(run(uninstaller(), {"-slient", "-log", logFile()}), 8);
  const std::string log = readFile(utf8ToAnsi(logFile()));
  EXPECT_NE(log.find("#### " + ansiToUtf8(stuck) + " can't be removed: "),
            std::string::npos)
      << log;
  if (onWindows()) {
    EXPECT_NE(log.find(" can't be removed: in use"), std::string::npos);
  }
  for (const std::string& file : files) {
    if (installed(file) != stuck) {
      EXPECT_FALSE(exists(installed(file))) << file;
    }
  }
  EXPECT_FALSE(
      readRegistry(RegistryHive::kClassesRoot, "korvel", nullptr).found);
  for (const char* name : {"Uninstall.exe", "uninstall_skin.zip", "korvel.pid",
                           "install_record.json"})
    EXPECT_TRUE(exists(dir_ + name)) << name;
  const Json::Value event = uninstallEvent();
  EXPECT_EQ(event["removed_files"].asUInt(), files.size() - 1);
  EXPECT_FALSE(event["complete"].asBool());

  held.reset();
  if (!onWindows())
    fs::remove_all(native(stuck));
  EXPECT_EQ(run(uninstaller(), {"-slient"}), 0);
  expectRemoved();
}

// The questions, in this process: the kit's dialogs (headless on Linux,
// Win32 windows under Wine) over the skin copy beside the uninstaller.
class InteractiveUninstallTest : public UninstallRunTest {
 protected:
  // Runs the uninstall of the product folder here, as the uninstaller does
  // when it is not the folder's own file, answering the question with
  // `button`.
  int uninstallAnswering(const std::string& button) {
    SetupOptions options;
    options.parseCommandLine({L"Uninstall.exe"});
    AnchorWindow anchor;
    EXPECT_NE(anchor.create(nullptr, "anchor", uikit::kWsOverlappedWindow, 0, 0,
                            0, 100, 100),
              nullptr);
    DialogAnswer question(anchor.getHwnd(), msgWndClassName(), button);
    DialogAnswer notice(anchor.getHwnd(), netErrWndClassName(), "okBtn");
    const int code = uninstallProduct(dir_, options, std::string());
    EXPECT_TRUE(question.pressed());
    question_ = ansiToUtf8(question.text());
    noticeShown_ = notice.pressed();
    anchor.sendUiMessage(uikit::kWmClose);
    return code;
  }

  std::string question_;
  bool noticeShown_ = false;
};

TEST_F(InteractiveUninstallTest, NoChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(install());
  EXPECT_EQ(uninstallAnswering("cancelBtn"), 0);
  EXPECT_EQ(question_, "确定要卸载 Korvel 吗？");
  EXPECT_FALSE(noticeShown_);
  expectProductFiles(dir_);
  expectRegistration(dir_, ExpectedInstall());
  expectIconAndShortcut(*world_, dir_, ExpectedInstall());
  EXPECT_TRUE(exists(uninstaller()));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (const AnalyticsEvent& event : maker_->events())
    EXPECT_NE(event.name, "installer_uninstall");
}

TEST_F(InteractiveUninstallTest, YesRemovesEverythingAndTheEmptyFolder) {
  ASSERT_NO_FATAL_FAILURE(install());
  ASSERT_TRUE(fs::remove(native(dir_ + test_support::kSampleProductRecord)));
  EXPECT_EQ(uninstallAnswering("okBtn"), 0);
  EXPECT_TRUE(noticeShown_);
  expectRemoved();
  // Not the running program: the uninstaller went with the rest, and the
  // folder, empty then, too.
  EXPECT_FALSE(exists(dir_));
  EXPECT_TRUE(uninstallEvent()["complete"].asBool());
}

}  // namespace
}  // namespace e2e
}  // namespace korvel
