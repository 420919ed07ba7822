// Shows one state of the wizard with the default skin, for screenshots:
//   ui_skin_gallery SKIN.zip options|custom|progress|finished|message|neterror
//                   [zh|en]
// in the language given (by default the user's). The window stays up until
// it is closed.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "common/file_util.h"
#include "common/text.h"
#include "common/ui_language.h"
#include "install/install_controller.h"
#include "ui/dialogs.h"
#include "ui/main_wnd.h"
#include "ui/running_instance.h"
#include "uikit/window.h"

namespace korvel {
namespace {

// Plays the rest of the program with fixed answers, and a download of
// 620 MiB that goes on at 3.4 MiB/s from 150 MiB.
class GalleryServices : public MainWndServices {
 public:
  void fetchSetupDictionary(InstallState& state) override {
    state.autoAgree = true;
  }
  void initTelemetry(bool, const std::string&) override {}
  void reportStart() override {}
  void reportInstallClick() override {}
  void reportProgressMilestone(int32_t, uint32_t) override {}
  void reportWindowClose(int32_t, int32_t) override {}
  void shutDownProductAtStart() override {}
  bool shutDownProductBeforeInstall(CMainWnd&) override { return true; }
  void openWebPage(const std::string&) override {}
  bool programFilesFolder(std::string* path) override {
    *path = "C:\\Program Files (x86)";
    return true;
  }
  bool browseForFolder(const std::string&, std::string*) override {
    return false;
  }
  void startInstall(bool) override {}
  void launchProduct() override {}
  int32_t progressBytes() override {
    return static_cast<int32_t>(arrivedBytes() * 5 / 6);
  }
  int32_t totalBytes() override { return 620 * kMiB; }
  int64_t arrivedBytes() override {
    const int64_t elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start_)
            .count();
    return std::min<int64_t>(150 * kMiB + elapsedMs * 34 * kMiB / 10000,
                             totalBytes());
  }
  int64_t downloadedBytes() override { return arrivedBytes() - 20 * kMiB; }
  uint32_t tickCount() override {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  }

 private:
  static constexpr int64_t kMiB = 1024 * 1024;
  const std::chrono::steady_clock::time_point start_ =
      std::chrono::steady_clock::now();
};

}  // namespace
}  // namespace korvel

int main(int argc, char** argv) {
  using namespace korvel;
  if (argc < 3)
    return 2;
  const std::string state = argv[2];
  chooseUiLanguage(argc > 3 ? argv[3] : "");
  uikit::PaintManager::setInstance(ownModule());
  uikit::PaintManager::setResourceType(uikit::ResourceType::kZip);
  if (!uikit::PaintManager::setResourceZip(argv[1], true, ""))
    return 3;
  uikit::PaintManager::loadResource("resources.xml", nullptr);

  static GalleryServices services;
  InstallState install;
  auto* wnd = new CMainWnd(install, false, services);
  wnd->create(nullptr, "Korvel", uikit::kWsVisible | uikit::kWsOverlappedWindow,
              0, 0, 0, 900, 600);
  wnd->centerWindow();
  wnd->showWindow(true);
  if (state == "custom") {
    wnd->setCustomPanelVisible(true);
  } else if (state == "progress") {
    wnd->selectPage(InstallWindow::kProgressPage);
    wnd->startProgressTimer();
    wnd->sendUiMessage(uikit::kWmTimer, CMainWnd::kProgressTimerId);
  } else if (state == "finished") {
    wnd->selectPage(InstallWindow::kFinishedPage);
    wnd->showFinalStatus(completionStatusText());
  } else if (state == "message") {
    const std::string prompt = endProductPrompt();
    showMessageDialog(wnd->getHwnd(), prompt, prompt);
  } else if (state == "neterror") {
    showNetErrorDialog(wnd->getHwnd(), "", "");
  }
  return uikit::messageLoop();
}
