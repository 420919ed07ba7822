// A MainWndServices that records what the window asks for and answers from
// fields the test sets.

#ifndef TESTS_UI_FAKE_SERVICES_H_
#define TESTS_UI_FAKE_SERVICES_H_

#include <string>
#include <utility>
#include <vector>

#include "ui/main_wnd.h"

namespace korvel {

// Answers a CMainWnd in place of the real services and keeps a log of what the window asked.
// Requests land in public vectors in the order they arrive: the ones with data to compare have a
// vector of their own, the others share one list of strings. Answers come from plain fields that a
// test may change while the window is open, since the next call reads them afresh. The shutdown
// before an install is the one call that goes back into the window, to show its prompt.
class FakeServices : public MainWndServices {
 public:
  void fetchSetupDictionary(InstallState& state) override {
    calls.push_back("fetchSetupDictionary");
    state.autoAgree = dictionaryAutoAgree;
  }
  void initTelemetry(bool testEnvironment, const std::string& id) override {
    // The flag prints as 0 or 1, so true with the id "demo" is logged as "initTelemetry:1:demo".
    calls.push_back("initTelemetry:" + std::to_string(testEnvironment) + ":" +
                    id);
  }
  void reportStart() override { calls.push_back("reportStart"); }
  void reportInstallClick() override { calls.push_back("reportInstallClick"); }
  void reportProgressMilestone(int32_t milestone, uint32_t interval) override {
    milestones.emplace_back(milestone, interval);
  }
  void reportWindowClose(int32_t lastAction, int32_t percent) override {
    closes.emplace_back(lastAction, percent);
  }
  void shutDownProductAtStart() override {
    calls.push_back("shutDownProductAtStart");
  }
  // Plays the shutdown before the install: a product window the user
  // declines to close ends it; a running process is ended only when the
  // message dialog says yes.
  bool shutDownProductBeforeInstall(CMainWnd& window) override {
    calls.push_back("shutDownProductBeforeInstall");
    if (!closeRunningAnswer)
      return false;
    if (!productRunning)
      return true;
    // On a 0 the product stays running, so the next install press asks again.
    if (window.askToEndProduct(prompt) == 0)
      return false;
    productRunning = false;
    calls.push_back("terminate");
    return true;
  }
  void openWebPage(const std::string& url) override { pages.push_back(url); }
  bool programFilesFolder(std::string* path) override {
    // An empty field plays a lookup that fails; *path is then left as it was.
    if (programFiles.empty())
      return false;
    *path = programFiles;
    return true;
  }
  bool browseForFolder(const std::string& title, std::string* path) override {
    browseTitles.push_back(title);
    if (!browseChoice.first)
      return false;
    *path = browseChoice.second;
    return true;
  }
  void startInstall(bool confirmed) override { starts.push_back(confirmed); }
  void launchProduct() override { calls.push_back("launchProduct"); }
  int32_t progressBytes() override { return done; }
  int32_t totalBytes() override { return total; }
  int64_t arrivedBytes() override { return arrived; }
  int64_t downloadedBytes() override { return downloaded; }
  uint32_t tickCount() override { return tick; }

  bool dictionaryAutoAgree = false;
  bool closeRunningAnswer = true;
  bool productRunning = false;
  std::string prompt = "running";
  std::string programFiles;
  // Whether the user chose something, then the path; {true, ""} is a choice without a path.
  std::pair<bool, std::string> browseChoice{false, ""};
  int32_t done = 0;
  int32_t total = 0;
  int64_t arrived = 0;
  int64_t downloaded = 0;
  // Moves only when a test sets it, which makes measured intervals exact.
  uint32_t tick = 5000;

  std::vector<std::string> calls;
  std::vector<std::pair<int32_t, uint32_t>> milestones;
  std::vector<std::pair<int32_t, int32_t>> closes;
  std::vector<std::string> pages;
  std::vector<std::string> browseTitles;
  std::vector<bool> starts;
};

}  // namespace korvel

#endif  // TESTS_UI_FAKE_SERVICES_H_
