// The wizard as a screen reader finds it, under Wine: the installer program
// as a child process, read and pressed from a third process through the
// system's accessibility interface (accessibility_client/, which asks as a
// screen reader asks: AccessibleObjectFromWindow, AccessibleChildren,
// get_accName, get_accRole, get_accState, get_accValue,
// accDoDefaultAction) and heard through its events (SetWinEventHook), from
// the options page to the end of the install.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/window_link.h"
#include "platform_test_support.h"
#include "run_support.h"
#include "support/maker_server.h"
#include "support/sample_product.h"
#include "ui/main_wnd.h"

namespace korvel {
namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kInstallLimitMs = 180000;
constexpr int kWaitLimitMs = 30000;
// The packages come one after another over a slow link, so that the
// progress page lasts and its bar moves as each arrives: the sample product
// (about 900 KB packed) and six files of 256 KiB, some 10 s at this rate
// (the client is at the install press within a second or two).
constexpr char kSlowLink[] = "linkrate:262144";
constexpr int kExtraFiles = 6;
constexpr int64_t kExtraFileBytes = 256 * 1024;

// One control as the client read it.
struct Node {
  int id = -1;
  std::string role;
  std::string state;
  std::string name;  // UTF-8
  std::string value;
  bool has(const std::string& bit) const {
    return ("+" + state + "+").find("+" + bit + "+") != std::string::npos;
  }
};

// What the client wrote: its trees by label, the bar's values, the events.
struct Transcript {
  std::map<std::string, std::vector<Node>> trees;
  std::map<std::string, int> focus;
  std::vector<int> values;
  std::vector<std::string> events;  // "<kind> <child id>"
  bool ended = false;
  std::string text;

  const Node* find(const std::string& tree, const std::string& name) const {
    auto it = trees.find(tree);
    if (it == trees.end())
      return nullptr;
    for (const Node& node : it->second) {
      if (node.id > 0 && node.name == name)
        return &node;
    }
    return nullptr;
  }
  bool heard(const std::string& kind, int id) const {
    return std::find(events.begin(), events.end(),
                     kind + " " + std::to_string(id)) != events.end();
  }
};

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(line);
  std::string part;
  while (std::getline(in, part, separator))
    parts.push_back(part);
  return parts;
}

Transcript readTranscript(const std::string& text) {
  Transcript t;
  t.text = text;
  std::string tree;
  for (const std::string& line : split(text, '\n')) {
    const std::vector<std::string> parts = split(line, '\t');
    if (parts.empty())
      continue;
    if (parts[0] == "tree" && parts.size() == 2) {
      tree = parts[1];
    } else if (parts[0] == "focus" && parts.size() == 2) {
      t.focus[tree] = std::atoi(parts[1].c_str());
    } else if (parts[0] == "value" && parts.size() == 2) {
      t.values.push_back(std::atoi(parts[1].c_str()));
    } else if (parts[0] == "event" && parts.size() == 3) {
      t.events.push_back(parts[1] + " " + parts[2]);
    } else if (parts[0] == "end") {
      t.ended = true;
    } else if (parts.size() >= 6 && !tree.empty()) {
      t.trees[tree].push_back({std::atoi(parts[0].c_str()), parts[1], parts[2],
                               parts[3], parts[4]});
    }
  }
  return t;
}

class AccessibilityRunTest : public RunTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunTest::SetUp());
    world_->removeAfterwards("korvel", "Korvel");
    product_ = std::make_unique<test::TempDir>("korvel-reader-product");
    std::error_code error;
    fs::copy(fs::u8path(test_support::sampleProductFolder()),
             fs::u8path(product_->path()), fs::copy_options::recursive, error);
    ASSERT_FALSE(error) << error.message();
    fs::remove(
        fs::u8path(product_->path()) / test_support::kSampleProductRecord,
        error);
    for (int i = 0; i < kExtraFiles; ++i) {
      std::ofstream out(
          fs::u8path(product_->path()) / ("part" + std::to_string(i) + ".dat"),
          std::ios::binary);
      const std::string bytes =
          test_support::patternBytes(kExtraFileBytes, static_cast<uint32_t>(i));
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    test_support::ProductToPublish product;
    product.folder = product_->path();
    product.compression = "copy";
    product.threadCount = 1;
    std::string failure;
    ASSERT_TRUE(test_support::publishProduct(server(), product, &failure))
        << failure;
  }

  std::unique_ptr<test::TempDir> product_;
};

TEST_F(AccessibilityRunTest, AScreenReaderFindsPressesAndHearsTheWizard) {
  ASSERT_TRUE(maker_->setStandingFault("download/files/", kSlowLink));
  const platform::ProcessId installer = startInstaller(installerProgram(), {});
  test::ProcessGuard guard(installer);
  ASSERT_NE(installer, 0u);
  ASSERT_TRUE(waitUntil(
      [&] {
        return !maker_->apiRequests().empty() &&
               platform::findWindowByClass(CMainWnd::className());
      },
      kWaitLimitMs))
      << "the wizard's window did not open";

  // The client gives the agreement and presses install through the
  // interface, and reads the progress until the window is gone.
  const test::TempDir out("korvel-reader");
  const std::string file = out.file("transcript.txt");
  const platform::ProcessId reader = startInstaller(
      test_support::nativePath(KORVEL_ACCESSIBILITY_CLIENT),
      {file, std::to_string(installer), "install", utf8ToAnsi("我已阅读并同意"),
       utf8ToAnsi("立即安装"), utf8ToAnsi("安装进度")});
  test::ProcessGuard readerGuard(reader);
  const InstallerExit exit = waitForInstaller(installer, kInstallLimitMs);
  ASSERT_TRUE(exit.ended) << test::readFileBytes(file);
  EXPECT_EQ(exit.code, 0);
  expectSameFiles(product_->path(), world_->installDir("korvel"));
  ASSERT_TRUE(waitForInstaller(reader, kWaitLimitMs).ended);
  const Transcript t = readTranscript(test::readFileBytes(file));
  ASSERT_TRUE(t.ended) << t.text;

  // The options page: the client area and its controls. Install waits for
  // the agreement, which has the focus; the bar is on a page not shown.
  ASSERT_FALSE(t.trees.at("options").empty()) << t.text;
  EXPECT_EQ(t.trees.at("options")[0].role, "client");
  const Node* install = t.find("options", "立即安装");
  const Node* agreement = t.find("options", "我已阅读并同意");
  const Node* bar = t.find("options", "安装进度");
  ASSERT_TRUE(install && agreement && bar) << t.text;
  EXPECT_EQ(install->role, "pushbutton");
  EXPECT_TRUE(install->has("unavailable")) << install->state;
  EXPECT_TRUE(install->has("default")) << install->state;
  EXPECT_EQ(agreement->role, "checkbox");
  EXPECT_FALSE(agreement->has("checked")) << agreement->state;
  EXPECT_EQ(t.focus.at("options"), agreement->id);
  EXPECT_EQ(bar->role, "progressbar");
  EXPECT_TRUE(bar->has("invisible")) << bar->state;
  const struct {
    const char* name;
    const char* role;
  } others[] = {{"关闭", "pushbutton"},
                {"最小化", "pushbutton"},
                {"《用户协议》", "link"},
                {"Korvel 安装向导", "statictext"}};
  for (const auto& o : others) {
    const Node* node = t.find("options", o.name);
    ASSERT_NE(node, nullptr) << o.name << "\n" << t.text;
    EXPECT_EQ(node->role, o.role) << o.name;
  }

  // The agreement's default action checked it and enabled install.
  const Node* checked = t.find("checked", "我已阅读并同意");
  const Node* enabled = t.find("checked", "立即安装");
  ASSERT_TRUE(checked && enabled) << t.text;
  EXPECT_TRUE(checked->has("checked")) << checked->state;
  EXPECT_FALSE(enabled->has("unavailable")) << enabled->state;

  // Install's default action brought the progress page, whose bar grew.
  std::string values;
  for (int value : t.values)
    values += " " + std::to_string(value);
  std::printf("the bar as the client read it:%s\n", values.c_str());
  ASSERT_GE(t.values.size(), 2u) << t.text;
  EXPECT_TRUE(std::is_sorted(t.values.begin(), t.values.end())) << t.text;
  EXPECT_LT(t.values.front(), t.values.back());

  // And the client heard it: the agreement's state, the bar's values.
  EXPECT_TRUE(t.heard("state", agreement->id)) << t.text;
  EXPECT_TRUE(t.heard("value", bar->id)) << t.text;
}

}  // namespace
}  // namespace e2e
}  // namespace korvel
