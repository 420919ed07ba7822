#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_zip.h"
#include "uikit/layout_builder.h"
#include "uikit/paint_manager.h"
#include "uikit/resources.h"

namespace korvel {
namespace uikit {
namespace {

std::unique_ptr<Control> build(const std::string& body,
                                  PaintManager* pm = nullptr,
                                  std::string* error = nullptr) {
  LayoutBuilder builder;
  return builder.CreateFromText(
      "<Window size=\"300,200\" caption=\"30\">" + body + "</Window>", nullptr,
      nullptr, pm, error);
}

UiRect rectOf(Control* root, const std::string& name) {
  Control* c = root->FindControl(name);
  EXPECT_NE(c, nullptr) << name;
  return c ? c->GetPos() : UiRect{};
}

TEST(LayoutTest, VerticalStackSharesWhatFixedHeightsLeave) {
  auto root = build(
      "<VerticalLayout inset=\"10,10,10,10\" childpadding=\"4\">"
      "<Label name=\"top\" height=\"40\"/>"
      "<Label name=\"a\"/>"
      "<Label name=\"b\" padding=\"5,0,5,0\"/>"
      "<Button name=\"narrow\" width=\"50\" height=\"20\"/>"
      "<Label name=\"gone\" height=\"30\" visible=\"false\"/>"
      "</VerticalLayout>");
  ASSERT_TRUE(root);
  root->SetPos(UiRect{0, 0, 300, 200});
  // 180 inner height - 40 - 20 fixed - 3 gaps of 4 = 108 shared by two.
  EXPECT_EQ(rectOf(root.get(), "top").top, 10);
  EXPECT_EQ(rectOf(root.get(), "top").bottom, 50);
  EXPECT_EQ(rectOf(root.get(), "a").top, 54);
  EXPECT_EQ(rectOf(root.get(), "a").height(), 54);
  EXPECT_EQ(rectOf(root.get(), "b").left, 15);
  EXPECT_EQ(rectOf(root.get(), "b").right, 285);
  EXPECT_EQ(rectOf(root.get(), "narrow").width(), 50);
  EXPECT_EQ(rectOf(root.get(), "narrow").bottom, 190);
}

TEST(LayoutTest, HorizontalStackAndFloatingChildren) {
  auto root = build(
      "<HorizontalLayout>"
      "<Button name=\"left\" width=\"100\"/>"
      "<Control name=\"spring\"/>"
      "<Button name=\"right\" width=\"60\" padding=\"0,0,8,0\"/>"
      "<Button name=\"over\" float=\"true\" pos=\"250,5,290,25\"/>"
      "</HorizontalLayout>");
  ASSERT_TRUE(root);
  root->SetPos(UiRect{0, 0, 300, 200});
  EXPECT_EQ(rectOf(root.get(), "spring").width(), 132);
  EXPECT_EQ(rectOf(root.get(), "right").left, 232);
  EXPECT_EQ(rectOf(root.get(), "right").right, 292);
  UiRect over = rectOf(root.get(), "over");
  EXPECT_EQ(over.left, 250);
  EXPECT_EQ(over.bottom, 25);
  // The floating button is on top where it overlaps another.
  EXPECT_EQ(root->FindClickableAt(260, 10), root->FindControl("over"));
}

TEST(LayoutTest, TabLayoutShowsOnlyTheSelectedPage) {
  auto root = build(
      "<TabLayout name=\"tabs\">"
      "<VerticalLayout><Button name=\"p0\"/></VerticalLayout>"
      "<VerticalLayout><Button name=\"p1\"/></VerticalLayout>"
      "</TabLayout>");
  ASSERT_TRUE(root);
  auto* tabs = static_cast<TabLayout*>(root.get());
  root->SetPos(UiRect{0, 0, 300, 200});
  EXPECT_TRUE(root->FindControl("p0")->IsReallyVisible());
  EXPECT_FALSE(root->FindControl("p1")->IsReallyVisible());
  EXPECT_TRUE(tabs->SelectItem(1));
  EXPECT_FALSE(root->FindControl("p0")->IsReallyVisible());
  EXPECT_TRUE(root->FindControl("p1")->IsReallyVisible());
  // The control's own flag is untouched by the page switch.
  EXPECT_TRUE(root->FindControl("p0")->IsVisible());
  EXPECT_FALSE(tabs->SelectItem(2));
  EXPECT_EQ(tabs->GetCurSel(), 1);
  // A press reaches only controls of the shown page.
  EXPECT_FALSE(root->FindControl("p0")->Activate());
}

TEST(LayoutTest, FindControlFindsHiddenControlsAndNothingForUnknownNames) {
  auto root = build(
      "<VerticalLayout><HorizontalLayout name=\"panel\" visible=\"false\">"
      "<Edit name=\"edit\" text=\"x\"/></HorizontalLayout></VerticalLayout>");
  ASSERT_TRUE(root);
  Control* edit = root->FindControl("edit");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->GetText(), "x");
  EXPECT_FALSE(edit->IsReallyVisible());
  EXPECT_EQ(root->FindControl("nothing"), nullptr);
  EXPECT_EQ(root->FindControl(""), nullptr);
}

struct Recorder : NotifyListener {
  void Notify(Notification& msg) override {
    events.push_back(msg.type + ":" +
                     (msg.sender ? msg.sender->GetName() : ""));
  }
  std::vector<std::string> events;
};

TEST(ControlTest, OptionNotifiesOnlyRealChangesAndOnlyWhenAsked) {
  PaintManager pm;
  Recorder recorder;
  pm.AddNotifier(&recorder);
  pm.AttachDialog(
      build("<VerticalLayout><Option name=\"o\"/></VerticalLayout>"));
  auto* option = static_cast<OptionControl*>(pm.FindControl("o"));
  ASSERT_NE(option, nullptr);
  option->Selected(false);  // no change
  option->Selected(true, false);
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_TRUE(option->IsSelected());
  option->Selected(false);
  option->Selected(false);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"selectchanged:o"});
  recorder.events.clear();
  EXPECT_TRUE(option->Activate());  // a press: click, then the tick
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"click:o", "selectchanged:o"}));
  EXPECT_TRUE(option->IsSelected());
}

TEST(ControlTest, DisabledOrHiddenButtonsCannotBePressed) {
  PaintManager pm;
  Recorder recorder;
  pm.AddNotifier(&recorder);
  pm.AttachDialog(
      build("<VerticalLayout><Button name=\"b\" enabled=\"false\"/>"
            "<Button name=\"h\" visible=\"false\"/></VerticalLayout>"));
  EXPECT_FALSE(pm.FindControl("b")->Activate());
  EXPECT_FALSE(pm.FindControl("h")->Activate());
  pm.FindControl("b")->SetEnabled(true);
  EXPECT_TRUE(pm.FindControl("b")->Activate());
  EXPECT_EQ(recorder.events, std::vector<std::string>{"click:b"});
}

TEST(ControlTest, MouseClickActivatesOnlyWhenReleasedOverThePressedControl) {
  PaintManager pm;
  Recorder recorder;
  pm.AddNotifier(&recorder);
  pm.AttachDialog(
      build("<HorizontalLayout><Button name=\"a\" width=\"100\"/>"
            "<Button name=\"b\" width=\"100\"/></HorizontalLayout>"));
  pm.SetClientSize(300, 200);
  pm.SetCaptionHeight(30);
  pm.OnMouseMove(50, 50);
  EXPECT_TRUE(pm.FindControl("a")->IsHot());
  pm.OnMouseDown(50, 50);
  EXPECT_TRUE(pm.FindControl("a")->IsPushed());
  pm.OnMouseUp(150, 50);  // released over another button
  EXPECT_TRUE(recorder.events.empty());
  pm.OnMouseDown(150, 50);
  pm.OnMouseUp(150, 50);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"click:b"});
  // The caption band is draggable except over buttons.
  EXPECT_TRUE(pm.IsCaptionPoint(250, 10));
  EXPECT_FALSE(pm.IsCaptionPoint(50, 10));
  EXPECT_FALSE(pm.IsCaptionPoint(250, 40));
}

TEST(ControlTest, ProgressValueIsClampedToItsRange) {
  auto root = build("<Progress name=\"p\" min=\"0\" max=\"100\"/>");
  auto* progress = static_cast<ProgressControl*>(root.get());
  progress->SetValue(150);
  EXPECT_EQ(progress->GetValue(), 100);
  progress->SetValue(-3);
  EXPECT_EQ(progress->GetValue(), 0);
  progress->SetValue(42);
  EXPECT_EQ(progress->GetValue(), 42);
}

TEST(BuilderTest, WindowAttributesReachTheManager) {
  PaintManager pm;
  auto root = build(
      "<Font id=\"3\" name=\"Face\" size=\"20\" bold=\"true\"/><Label/>", &pm);
  ASSERT_TRUE(root);
  EXPECT_EQ(pm.GetInitWidth(), 300);
  EXPECT_EQ(pm.GetInitHeight(), 200);
  EXPECT_EQ(pm.GetCaptionHeight(), 30);
  EXPECT_EQ(pm.GetFont(3).face, "Face");
  EXPECT_TRUE(pm.GetFont(3).bold);
}

TEST(BuilderTest, BrokenLayoutsAreRefusedWithAReason) {
  const struct {
    const char* xml;
    const char* reason;
  } cases[] = {
      {"<Window><Label>", "not well-formed"},
      {"<Dialog><Label/></Dialog>", "<Window>"},
      {"<Window/>", "no control"},
      {"<Window><Label/><Label/></Window>", "more than one"},
      {"<Window><Gadget/></Window>", "unknown element"},
      {"<Window><Label bkcolor=\"#12\"/></Window>", "bkcolor"},
      {"<Window><Label width=\"wide\"/></Window>", "width"},
      {"<Window><Label><Label/></Label></Window>", "cannot hold"},
      {"<Window size=\"0,5\"><Label/></Window>", "size"},
  };
  for (const auto& c : cases) {
    LayoutBuilder builder;
    std::string error;
    EXPECT_FALSE(
        builder.CreateFromText(c.xml, nullptr, nullptr, nullptr, &error))
        << c.xml;
    EXPECT_NE(error.find(c.reason), std::string::npos)
        << c.xml << ": " << error;
  }
}

TEST(BuilderTest, TextsAreConvertedToTheAnsiCodePage) {
  auto root = build("<Label name=\"l\" text=\"安装\"/>");
  ASSERT_TRUE(root);
  // Code page 936: two bytes per character.
  EXPECT_EQ(root->GetText(), std::string("\xB0\xB2\xD7\xB0"));
}

class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::freshTestFolder("korvel_uikit");
    ResourceManager::Instance().Reset();
  }
  void TearDown() override {
    ResourceManager::Instance().Reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(ResourceTest, ZipEntriesAreReadOnceAndFoundByName) {
  const std::string zip = (dir_ / "skin.zip").string();
  ASSERT_TRUE(testing_support::writeZip(
      zip, {{"resources.xml",
             "<Resources><Font id=\"1\" name=\"Big\" size=\"30\"/>"
             "<Default name=\"Button\" value=\"width=&quot;77&quot;\"/>"
             "</Resources>"},
            {"layouts/Main.xml",
             "<Window><Button name=\"b\" height=\"5\"/></Window>"}}));
  PaintManager::SetResourceType(ResourceType::kZip);
  ASSERT_TRUE(PaintManager::SetResourceZip(zip, true, ""));
  // Cached: the file on disk no longer matters.
  std::filesystem::remove(zip);
  EXPECT_TRUE(PaintManager::LoadResource("resources.xml", nullptr));
  EXPECT_EQ(ResourceManager::Instance().GetFont(1)->size, 30);

  LayoutBuilder builder;
  std::string error;
  auto root =
      builder.Create("layouts\\main.xml", nullptr, nullptr, nullptr, &error);
  ASSERT_TRUE(root) << error;
  // Class defaults first, the element's own attributes after them.
  EXPECT_EQ(root->GetFixedWidth(), 77);
  EXPECT_EQ(root->GetFixedHeight(), 5);
  EXPECT_FALSE(builder.Create("other.xml", nullptr, nullptr, nullptr, &error));
  EXPECT_EQ(error, "layout file not found");
}

TEST_F(ResourceTest, UnreadableArchivesAndListsAreRefused) {
  const std::string junk = (dir_ / "junk.zip").string();
  ASSERT_TRUE(testing_support::writeZip(junk, {{"x", "y"}}));
  ResourceArchive archive;
  EXPECT_FALSE(archive.Open((dir_ / "missing.zip").string(), ""));
  EXPECT_FALSE(archive.Open(junk, "secret"));  // passwords are not supported
  EXPECT_TRUE(archive.Open(junk, ""));

  PaintManager::SetResourceType(ResourceType::kZip);
  EXPECT_FALSE(PaintManager::SetResourceZip((dir_ / "missing.zip").string(),
                                               true, ""));
  ASSERT_TRUE(PaintManager::SetResourceZip(junk, true, ""));
  EXPECT_FALSE(PaintManager::LoadResource("resources.xml", nullptr));
}

}  // namespace
}  // namespace uikit
}  // namespace korvel
