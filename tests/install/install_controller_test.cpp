// The install controller without a window: how the download manager's
// result ends a run, silent or not.

#include "install/install_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/download_manager.h"
#include "download/http_client.h"

namespace korvel {
namespace {

// The window as the controller sees it, with the network-error dialog
// answering what the case says.
class FakeWindow : public InstallWindow {
 public:
  void startProgressTimer() override {}
  void showFinalStatus(const std::string& text) override { status = text; }
  void selectPage(int page) override { pages.push_back(page); }
  std::string folderText() override { return std::string(); }
  // The answer decides how the run goes on: in the cases below 1 leads to an exit with kExitOk,
  // while 0 leads to no exit at all.
  int showNetworkError() override {
    ++networkErrors;
    return networkErrorAnswer;
  }
  void showNotice(const std::string& title,
                  const std::string& message) override {
    notices.push_back(title + "|" + message);
  }

  std::string status;
  // Kept in call order; a failed run must leave it empty.
  std::vector<int> pages;
  int networkErrors = 0;
  int networkErrorAnswer = 0;
  std::vector<std::string> notices;
};

TEST(InstallControllerTest, AFailedRunEndsAsItsStatusSays) {
  ASSERT_TRUE(CHttpClient::globalInit());
  struct Case {
    const char* name;
    bool silent;
    int status;
    int dialogAnswer;
    std::vector<int> exits;
    int dialogs;
  };
  const Case cases[] = {
      {"silent, manifest not fetched",
       true,
       CDownloadManager::kManifestNotFetched,
       0,
       {kExitManifestUnreachable},
       0},
      {"silent, manifest malformed",
       true,
       CDownloadManager::kManifestMalformed,
       0,
       {kExitManifestInvalid},
       0},
      {"silent, not enough space",
       true,
       CDownloadManager::kNotEnoughSpace,
       0,
       {kExitNotEnoughSpace},
       0},
      {"silent, manifest untrusted",
       true,
       CDownloadManager::kManifestUntrusted,
       0,
       {kExitManifestUntrusted},
       0},
      {"silent, any other failure", true, 42, 0, {kExitIncompleteInstall}, 0},
      {"dialog confirmed",
       false,
       CDownloadManager::kManifestNotFetched,
       1,
       {kExitOk},
       1},
      {"dialog closed", false, CDownloadManager::kManifestNotFetched, 0, {}, 1},
      {"untrusted, dialog confirmed",
       false,
       CDownloadManager::kManifestUntrusted,
       1,
       {kExitOk},
       1},
      {"malformed, window stays",
       false,
       CDownloadManager::kManifestMalformed,
       0,
       {},
       0},
      // A stopped run is ended by whoever stopped it.
      {"silent, stopped", true, CDownloadManager::kCancelled, 0, {}, 0},
      {"stopped, no dialog", false, CDownloadManager::kCancelled, 1, {}, 0},
  };
  CDownloadManager downloads;
  for (const Case& c : cases) {
    SetupOptions options;
    options.parseCommandLine(c.silent
                                 ? std::vector<std::wstring>{L"x", L"-slient"}
                                 : std::vector<std::wstring>{L"x"});
    InstallState state;
    FakeWindow window;
    window.networkErrorAnswer = c.dialogAnswer;
    std::vector<int> exits;
    InstallController controller(state, window, downloads, options,
                                 [&exits](int code) { exits.push_back(code); });
    controller.onInstallResult(c.status, nullptr);
    EXPECT_EQ(exits, c.exits) << c.name;
    EXPECT_EQ(window.networkErrors, c.dialogs) << c.name;
    // A failed run never reaches the finished page.
    EXPECT_TRUE(window.pages.empty()) << c.name;
  }
  EXPECT_EQ(exitCodeForFailure(CDownloadManager::kCancelled),
            kExitCancelledBySignal);
}

}  // namespace
}  // namespace korvel
