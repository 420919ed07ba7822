/*
 * Checks that skin XML turns into a placed tree of controls, that controls report changes and
 * presses, and that skins are read from ZIP archives. Layout tests build a tree from text, give
 * the root a rectangle or the manager a client size, and compare the positions found by name.
 * Tests of presses and notifications attach the tree to a PaintManager and read what a listener
 * recorded. Resource tests go through the process-wide ResourceManager, so their fixture resets it
 * before and after each test. The interface language is shared state too, and the tests that
 * change it leave it at Chinese.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/text.h"
#include "common/ui_language.h"
#include "platform/memory.h"
#include "support/test_zip.h"
#include "uikit/layout_builder.h"
#include "uikit/paint_manager.h"
#include "uikit/resources.h"
#include "uikit/skin_window.h"

namespace korvel {
namespace uikit {
namespace {

// Wraps body in a 300 by 200 window with a caption of 30, so body must hold one root control, with
// definitions such as Font beside it if needed. The result is null when the layout is refused, and
// error, if given, then receives the reason. The window's size and caption reach a PaintManager
// only when pm is passed.
std::unique_ptr<Control> build(const std::string& body,
                               PaintManager* pm = nullptr,
                               std::string* error = nullptr) {
  LayoutBuilder builder;
  return builder.createFromText(
      "<Window size=\"300,200\" caption=\"30\">" + body + "</Window>", nullptr,
      nullptr, pm, error);
}

// A missing name is recorded as a failure and gives an empty rectangle, so the caller goes on
// without touching a null pointer. ASSERT_NE cannot be used here, since it needs a function
// returning void.
UiRect rectOf(Control* root, const std::string& name) {
  Control* c = root->findControl(name);
  EXPECT_NE(c, nullptr) << name;
  return c ? c->getPos() : UiRect{};
}

// The hidden label takes neither height nor a gap, which leaves four children and three gaps. With
// 54 each for the two free labels, a runs from 54 to 108, b from 112 to 166 and narrow from 170 to
// 190.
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
  root->setPos(UiRect{0, 0, 300, 200});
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

// The floating button takes no part in the sharing. The spring gets 300 - 100 - 60 - 8 = 132, so
// right starts at 232, and its right padding of 8 keeps it off the window's edge, at 292.
TEST(LayoutTest, HorizontalStackAndFloatingChildren) {
  auto root = build(
      "<HorizontalLayout>"
      "<Button name=\"left\" width=\"100\"/>"
      "<Control name=\"spring\"/>"
      "<Button name=\"right\" width=\"60\" padding=\"0,0,8,0\"/>"
      "<Button name=\"over\" float=\"true\" pos=\"250,5,290,25\"/>"
      "</HorizontalLayout>");
  ASSERT_TRUE(root);
  root->setPos(UiRect{0, 0, 300, 200});
  EXPECT_EQ(rectOf(root.get(), "spring").width(), 132);
  EXPECT_EQ(rectOf(root.get(), "right").left, 232);
  EXPECT_EQ(rectOf(root.get(), "right").right, 292);
  UiRect over = rectOf(root.get(), "over");
  EXPECT_EQ(over.left, 250);
  EXPECT_EQ(over.bottom, 25);
  // The floating button is on top where it overlaps another.
  EXPECT_EQ(root->findClickableAt(260, 10), root->findControl("over"));
}

// One layout at three scalings: every layout number (sizes, paddings,
// insets, gaps, floating places, the caption band) becomes pixels at the
// window's DPI, rounded to the nearest (7.5 to 8 at 144 DPI).
TEST(LayoutTest, LayoutNumbersArePixelsAtTheWindowsDpi) {
  struct Case {
    int dpi;
    int cx, cy;  // the client area
    UiRect top, a, b, rest, floating;
    bool captionAt40;
  };
  // At 144 DPI, for example, the inset is 15 and b starts at 15 + 8 = 23 because its padding of
  // 7.5 rounds up. It is 75 wide and ends at 98, and a gap of 9 puts rest at 107. The caption band
  // is 45 high there and 60 at 192 DPI, so a point at height 40 is within it, while at 96 DPI the
  // band ends at 30.
  const Case cases[] = {
      {96,
       300,
       200,
       {10, 10, 290, 50},
       {10, 54, 290, 156},
       {15, 160, 65, 190},
       {71, 160, 290, 190},
       {250, 5, 290, 25},
       false},
      {144,
       450,
       300,
       {15, 15, 435, 75},
       {15, 81, 435, 234},
       {23, 240, 98, 285},
       {107, 240, 435, 285},
       {375, 8, 435, 38},
       true},
      {192,
       600,
       400,
       {20, 20, 580, 100},
       {20, 108, 580, 312},
       {30, 320, 130, 380},
       {142, 320, 580, 380},
       {500, 10, 580, 50},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    PaintManager pm;
    pm.setDpi(c.dpi);
    // The builder is given the manager as well, because the caption height tested below comes from
    // the window element.
    pm.attachDialog(
        build("<VerticalLayout inset=\"10,10,10,10\" childpadding=\"4\">"
              "<Label name=\"top\" height=\"40\"/>"
              "<Label name=\"a\"/>"
              "<HorizontalLayout height=\"30\" childpadding=\"6\">"
              "<Button name=\"b\" width=\"50\" padding=\"5,0,0,0\"/>"
              "<Control name=\"rest\"/>"
              "</HorizontalLayout>"
              "<Button name=\"f\" float=\"true\" pos=\"250,5,290,25\"/>"
              "</VerticalLayout>",
              &pm));
    pm.setClientSize(c.cx, c.cy);
    Control* root = pm.getRoot();
    ASSERT_NE(root, nullptr);
    for (const auto& [name, want] :
         {std::pair<const char*, UiRect>{"top", c.top},
          {"a", c.a},
          {"b", c.b},
          {"rest", c.rest},
          {"f", c.floating}}) {
      const UiRect got = rectOf(root, name);
      EXPECT_EQ(got.left, want.left) << name;
      EXPECT_EQ(got.top, want.top) << name;
      EXPECT_EQ(got.right, want.right) << name;
      EXPECT_EQ(got.bottom, want.bottom) << name;
    }
    // The caption band is 30 high at 96 DPI; over the label it drags.
    EXPECT_EQ(pm.isCaptionPoint(100, 40), c.captionAt40);
  }
}

// No new client size follows setDpi, so the change itself must place the tree again: 40 at 120 DPI
// is 40 * 120 / 96 = 50.
TEST(LayoutTest, ADpiChangeLaysTheTreeOutAgain) {
  PaintManager pm;
  pm.attachDialog(build(
      "<VerticalLayout><Label name=\"l\" height=\"40\"/></VerticalLayout>",
      &pm));
  pm.setClientSize(300, 200);
  EXPECT_EQ(rectOf(pm.getRoot(), "l").bottom, 40);
  pm.setDpi(120);
  EXPECT_EQ(pm.getDpi(), 120);
  EXPECT_EQ(rectOf(pm.getRoot(), "l").bottom, 50);
  // Out of range DPIs are brought into it; fonts round down.
  pm.setDpi(100000);
  EXPECT_EQ(pm.getDpi(), kMaxDpi);
  pm.setDpi(0);
  EXPECT_EQ(pm.getDpi(), kMinDpi);
  // 13 at 144 DPI is 19.5, which gives 19 for a font. A font of 1 at 48 DPI would be 0.5 and stays
  // at 1 instead of vanishing. scaleByDpi rounds to the nearest, and here a half goes away from
  // zero, so -7.5 becomes -8.
  EXPECT_EQ(scaleFontByDpi(13, 144), 19);
  EXPECT_EQ(scaleFontByDpi(13, 192), 26);
  EXPECT_EQ(scaleFontByDpi(1, 48), 1);
  EXPECT_EQ(scaleByDpi(-5, 144), -8);
}

// Switching pages changes what isReallyVisible says of a page's controls and leaves their own
// visible flag alone, so a control hidden by its own flag can be told from one whose page is away.
TEST(LayoutTest, TabLayoutShowsOnlyTheSelectedPage) {
  auto root = build(
      "<TabLayout name=\"tabs\">"
      "<VerticalLayout><Button name=\"p0\"/></VerticalLayout>"
      "<VerticalLayout><Button name=\"p1\"/></VerticalLayout>"
      "</TabLayout>");
  ASSERT_TRUE(root);
  auto* tabs = static_cast<TabLayout*>(root.get());
  root->setPos(UiRect{0, 0, 300, 200});
  EXPECT_TRUE(root->findControl("p0")->isReallyVisible());
  EXPECT_FALSE(root->findControl("p1")->isReallyVisible());
  EXPECT_TRUE(tabs->selectItem(1));
  EXPECT_FALSE(root->findControl("p0")->isReallyVisible());
  EXPECT_TRUE(root->findControl("p1")->isReallyVisible());
  // The control's own flag is untouched by the page switch.
  EXPECT_TRUE(root->findControl("p0")->isVisible());
  // There are two pages, so index 2 is out of range: the call is refused and the selection stays
  // at 1.
  EXPECT_FALSE(tabs->selectItem(2));
  EXPECT_EQ(tabs->getCurSel(), 1);
  // A press reaches only controls of the shown page.
  EXPECT_FALSE(root->findControl("p0")->activate());
}

// The lookup goes through hidden parts of the tree, so code can reach the controls of a panel that
// is not shown. The outer layout has no name, yet an empty name must not match it.
TEST(LayoutTest, FindControlFindsHiddenControlsAndNothingForUnknownNames) {
  auto root = build(
      "<VerticalLayout><HorizontalLayout name=\"panel\" visible=\"false\">"
      "<Edit name=\"edit\" text=\"x\"/></HorizontalLayout></VerticalLayout>");
  ASSERT_TRUE(root);
  Control* edit = root->findControl("edit");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->getText(), "x");
  EXPECT_FALSE(edit->isReallyVisible());
  EXPECT_EQ(root->findControl("nothing"), nullptr);
  EXPECT_EQ(root->findControl(""), nullptr);
}

// Keeps each notification as type:name in order of arrival, with an empty name when there is no
// sender.
struct Recorder : NotifyListener {
  void notify(Notification& msg) override {
    events.push_back(msg.type + ":" +
                     (msg.sender ? msg.sender->getName() : ""));
  }
  std::vector<std::string> events;
};

TEST(ControlTest, OptionNotifiesOnlyRealChangesAndOnlyWhenAsked) {
  PaintManager pm;
  Recorder recorder;
  pm.addNotifier(&recorder);
  pm.attachDialog(
      build("<VerticalLayout><Option name=\"o\"/></VerticalLayout>"));
  auto* option = static_cast<OptionControl*>(pm.findControl("o"));
  ASSERT_NE(option, nullptr);
  // The option starts unselected, so this changes nothing and stays silent. The next call does
  // change it, but its second argument turns the notification off.
  option->selected(false);  // no change
  option->selected(true, false);
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_TRUE(option->isSelected());
  option->selected(false);
  option->selected(false);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"selectchanged:o"});
  recorder.events.clear();
  EXPECT_TRUE(option->activate());  // a press: click, then the tick
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"click:o", "selectchanged:o"}));
  EXPECT_TRUE(option->isSelected());
}

TEST(ControlTest, DisabledOrHiddenButtonsCannotBePressed) {
  PaintManager pm;
  Recorder recorder;
  pm.addNotifier(&recorder);
  pm.attachDialog(
      build("<VerticalLayout><Button name=\"b\" enabled=\"false\"/>"
            "<Button name=\"h\" visible=\"false\"/></VerticalLayout>"));
  EXPECT_FALSE(pm.findControl("b")->activate());
  EXPECT_FALSE(pm.findControl("h")->activate());
  pm.findControl("b")->setEnabled(true);
  EXPECT_TRUE(pm.findControl("b")->activate());
  EXPECT_EQ(recorder.events, std::vector<std::string>{"click:b"});
}

TEST(ControlTest, MouseClickActivatesOnlyWhenReleasedOverThePressedControl) {
  PaintManager pm;
  Recorder recorder;
  pm.addNotifier(&recorder);
  pm.attachDialog(
      build("<HorizontalLayout><Button name=\"a\" width=\"100\"/>"
            "<Button name=\"b\" width=\"100\"/></HorizontalLayout>"));
  pm.setClientSize(300, 200);
  // No manager was passed to build, so the caption height of the layout did not reach pm and is
  // set by hand.
  pm.setCaptionHeight(30);
  pm.onMouseMove(50, 50);
  EXPECT_TRUE(pm.findControl("a")->isHot());
  pm.onMouseDown(50, 50);
  EXPECT_TRUE(pm.findControl("a")->isPushed());
  pm.onMouseUp(150, 50);  // released over another button
  EXPECT_TRUE(recorder.events.empty());
  pm.onMouseDown(150, 50);
  pm.onMouseUp(150, 50);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"click:b"});
  // The caption band is draggable except over buttons.
  EXPECT_TRUE(pm.isCaptionPoint(250, 10));
  // Height 10 is in the band of 30, but x 50 is over button a. The next point is clear of both
  // buttons and misses the band by its height alone.
  EXPECT_FALSE(pm.isCaptionPoint(50, 10));
  EXPECT_FALSE(pm.isCaptionPoint(250, 40));
}

TEST(ControlTest, ProgressValueIsClampedToItsRange) {
  auto root = build("<Progress name=\"p\" min=\"0\" max=\"100\"/>");
  auto* progress = static_cast<ProgressControl*>(root.get());
  progress->setValue(150);
  EXPECT_EQ(progress->getValue(), 100);
  progress->setValue(-3);
  EXPECT_EQ(progress->getValue(), 0);
  progress->setValue(42);
  EXPECT_EQ(progress->getValue(), 42);
}

TEST(BuilderTest, WindowAttributesReachTheManager) {
  PaintManager pm;
  // A Font element may stand beside the root control without counting as a second one; it goes to
  // the manager under its id.
  auto root = build(
      "<Font id=\"3\" name=\"Face\" size=\"20\" bold=\"true\"/><Label/>", &pm);
  ASSERT_TRUE(root);
  EXPECT_EQ(pm.getInitWidth(), 300);
  EXPECT_EQ(pm.getInitHeight(), 200);
  EXPECT_EQ(pm.getCaptionHeight(), 30);
  EXPECT_EQ(pm.getFont(3).face, "Face");
  EXPECT_TRUE(pm.getFont(3).bold);
}

TEST(BuilderTest, BrokenLayoutsAreRefusedWithAReason) {
  // The reason is only a part of the message, often the name of the bad attribute, so the rest of
  // the wording is free to change. The values of 1000001 are one past the limit, and the pos and
  // the long height try numbers at or beyond the range of int.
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
      {"<Window><Label width=\"1000001\"/></Window>", "width"},
      {"<Window><Label padding=\"0,-1000001,0,0\"/></Window>", "padding"},
      {"<Window><Label pos=\"-2147483648,0,2147483647,0\"/></Window>", "pos"},
      {"<Window><Label height=\"99999999999\"/></Window>", "height"},
      {"<Window><Button role=\"menu\"/></Window>", "role"},
      {"<Window><Button focusorder=\"-1\"/></Window>", "focusorder"},
      {"<Window><Label focusable=\"maybe\"/></Window>", "focusable"},
  };
  for (const auto& c : cases) {
    LayoutBuilder builder;
    std::string error;
    EXPECT_FALSE(
        builder.createFromText(c.xml, nullptr, nullptr, nullptr, &error))
        << c.xml;
    EXPECT_NE(error.find(c.reason), std::string::npos)
        << c.xml << ": " << error;
  }
}

// Sizes and margins within the limit whose sum is far past the range of
// int: the stack still places its children one after another, none
// wrapped around to the other side.
TEST(LayoutTest, AStackLongerThanTheCoordinateRangeKeepsItsOrder) {
  // Each button takes 1000000 plus 2000000 of padding along the stack, and with the gap of 1000000
  // that is about 4000000 a child. 600 of them come to some 2400000000, past the int maximum of
  // 2147483647.
  std::string children;
  for (int i = 0; i < 600; ++i) {
    children += "<Button name=\"b" + std::to_string(i) +
                "\" width=\"1000000\" height=\"1000000\" "
                "padding=\"1000000,1000000,1000000,1000000\"/>";
  }
  for (const char* stack : {"HorizontalLayout", "VerticalLayout"}) {
    auto root = build(std::string("<") + stack +
                      " inset=\"-1000000,-1000000,1000000,1000000\" "
                      "childpadding=\"1000000\">" +
                      children + "</" + stack + ">");
    ASSERT_TRUE(root) << stack;
    root->setPos(UiRect{0, 0, 300, 200});
    UiRect previous = rectOf(root.get(), "b0");
    // Equal edges are accepted, so children held at the end of the range pass; a position that
    // wrapped round would be smaller than the previous one and fail.
    for (int i = 1; i < 600; ++i) {
      const UiRect r = rectOf(root.get(), "b" + std::to_string(i));
      ASSERT_LE(r.left, r.right) << stack << " " << i;
      ASSERT_LE(r.top, r.bottom) << stack << " " << i;
      ASSERT_GE(r.left, previous.left) << stack << " " << i;
      ASSERT_GE(r.top, previous.top) << stack << " " << i;
      previous = r;
    }
  }
}

// The literal is UTF-8, three bytes for each of the two characters, while getText gives the
// converted form of four bytes.
TEST(BuilderTest, TextsAreConvertedToTheAnsiCodePage) {
  auto root = build("<Label name=\"l\" text=\"安装\"/>");
  ASSERT_TRUE(root);
  // Code page 936: two bytes per character.
  EXPECT_EQ(root->getText(), std::string("\xB0\xB2\xD7\xB0"));
}

// The ResourceManager outlives a single test, so it is reset on both sides: fonts, tables or an
// archive from one test could otherwise show up in the next.
class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::freshTestFolder("korvel_uikit");
    ResourceManager::instance().reset();
  }
  void TearDown() override {
    ResourceManager::instance().reset();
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
  PaintManager::setResourceType(ResourceType::kZip);
  ASSERT_TRUE(PaintManager::setResourceZip(zip, true, ""));
  // Cached: the file on disk no longer matters.
  std::filesystem::remove(zip);
  // The ZIP is already deleted, so this read can succeed only from what was kept in memory.
  EXPECT_TRUE(PaintManager::loadResource("resources.xml", nullptr));
  EXPECT_EQ(ResourceManager::instance().getFont(1)->size, 30);

  LayoutBuilder builder;
  std::string error;
  // The entry is stored as layouts/Main.xml; the backslash and the small m must not keep it from
  // being found.
  auto root =
      builder.create("layouts\\main.xml", nullptr, nullptr, nullptr, &error);
  ASSERT_TRUE(root) << error;
  // Class defaults first, the element's own attributes after them.
  EXPECT_EQ(root->getFixedWidth(), 77);
  EXPECT_EQ(root->getFixedHeight(), 5);
  EXPECT_FALSE(builder.create("other.xml", nullptr, nullptr, nullptr, &error));
  EXPECT_EQ(error, "layout file not found");
}

// The skin's text tables: "@id" values come from the table of the run's
// language, else from the default table; "@@" keeps a literal "@"; any
// attribute may refer to a table (a width that a language needs wider).
TEST_F(ResourceTest, TextTablesGiveTheLayoutsTheirTextsByLanguage) {
  // The first table is marked EN in capitals, yet must serve the English run. The Chinese table is
  // the default and holds onlyZh, which the other lacks, so the fallback label covers both ways of
  // finding a text.
  const std::string zip = (dir_ / "skin.zip").string();
  ASSERT_TRUE(testing_support::writeZip(
      zip, {{"resources.xml",
             "<Resources><Texts lang=\"EN\" file=\"texts/en.xml\"/>"
             "<Texts lang=\"zh\" file=\"texts/zh.xml\" default=\"true\"/>"
             "</Resources>"},
            {"texts/zh.xml",
             "<Texts><Text id=\"title\" text=\"安装\"/>"
             "<Text id=\"onlyZh\" text=\"中文\"/>"
             "<Text id=\"w\" text=\"50\"/></Texts>"},
            {"texts/en.xml",
             "<Texts><Text id=\"title\" text=\"Setup &amp; more\"/>"
             "<Text id=\"w\" text=\"80\"/></Texts>"}}));
  PaintManager::setResourceType(ResourceType::kZip);
  ASSERT_TRUE(PaintManager::setResourceZip(zip, true, ""));
  ASSERT_TRUE(PaintManager::loadResource("resources.xml", nullptr));
  const std::string layout =
      "<VerticalLayout>"
      "<Label name=\"title\" text=\"@title\" width=\"@w\"/>"
      "<Label name=\"fallback\" text=\"@onlyZh\"/>"
      "<Label name=\"at\" text=\"@@title\"/>"
      "<Label name=\"plain\" text=\"Korvel\"/>"
      "</VerticalLayout>";
  const struct {
    UiLanguage language;
    std::string title;
    int width;
  } cases[] = {
      {UiLanguage::kChinese, utf8ToAnsi("安装"), 50},
      {UiLanguage::kEnglish, "Setup & more", 80},
  };
  for (const auto& c : cases) {
    // References are resolved for the language in force, so it has to be set before each build.
    setUiLanguage(c.language);
    std::string error;
    auto root = build(layout, nullptr, &error);
    ASSERT_TRUE(root) << error;
    EXPECT_EQ(root->findControl("title")->getText(), c.title);
    EXPECT_EQ(root->findControl("title")->getFixedWidth(), c.width);
    EXPECT_EQ(root->findControl("fallback")->getText(), utf8ToAnsi("中文"));
    EXPECT_EQ(root->findControl("at")->getText(), "@title");
    EXPECT_EQ(root->findControl("plain")->getText(), "Korvel");
  }
  // A reference that no table holds is a fault of the skin.
  std::string error;
  EXPECT_FALSE(build("<Label text=\"@absent\"/>", nullptr, &error));
  EXPECT_NE(error.find("@absent"), std::string::npos) << error;
  setUiLanguage(UiLanguage::kChinese);
}

// A skin made before the tables existed has its values as written, an
// "@" at the start included; a table that cannot be read leaves its texts
// missing, so a layout that needs one fails instead of showing "@id".
TEST_F(ResourceTest, WithoutTablesValuesStayAndABrokenTableFailsItsTexts) {
  const std::string layout = "<Label name=\"l\" text=\"@title\"/>";
  auto root = build(layout);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->getText(), "@title");

  const std::string zip = (dir_ / "skin.zip").string();
  // Each language gets a different kind of broken table: the file of zh is not in the archive, and
  // the only entry of en has an id but no text.
  ASSERT_TRUE(testing_support::writeZip(
      zip, {{"resources.xml",
             "<Resources><Font id=\"1\" name=\"Big\" size=\"30\"/>"
             "<Texts lang=\"zh\" file=\"missing.xml\"/>"
             "<Texts lang=\"en\" file=\"en.xml\"/></Resources>"},
            {"en.xml", "<Texts><Text id=\"title\"/></Texts>"}}));
  PaintManager::setResourceType(ResourceType::kZip);
  ASSERT_TRUE(PaintManager::setResourceZip(zip, true, ""));
  // The rest of the list still counts.
  ASSERT_TRUE(PaintManager::loadResource("resources.xml", nullptr));
  EXPECT_EQ(ResourceManager::instance().getFont(1)->size, 30);
  for (UiLanguage language : {UiLanguage::kChinese, UiLanguage::kEnglish}) {
    setUiLanguage(language);
    // The same layout built at the start of the test, when no table was declared; now the tables
    // are declared, though unusable, and it must fail.
    EXPECT_FALSE(build(layout)) << uiLanguageCode(language);
  }
  setUiLanguage(UiLanguage::kChinese);
}

// A ZIP whose entry "zeros.bin" unpacks to `size` zero bytes (written a
// block at a time, so the test never holds them), beside a small layout.
bool writeZeroBomb(const std::string& path, int64_t size) {
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_zip_set_compression_deflate(a);
  bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  const std::string layout = "<Window><Button name=\"b\"/></Window>";
  const std::vector<char> block(1 << 20, '\0');
  const struct {
    const char* name;
    int64_t size;
  } entries[] = {{"layouts/main.xml", static_cast<int64_t>(layout.size())},
                 {"zeros.bin", size}};
  for (const auto& item : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, item.name);
    archive_entry_set_size(e, item.size);
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // Once a step fails, ok keeps the later writes from running, while the entry and the archive
    // are still freed and the failure comes back to the caller.
    ok = ok && archive_write_header(a, e) == ARCHIVE_OK;
    archive_entry_free(e);
    // The layout entry is told from the zeros by its length, so size must differ from that length.
    if (item.size == static_cast<int64_t>(layout.size())) {
      ok = ok && archive_write_data(a, layout.data(), layout.size()) ==
                     static_cast<la_ssize_t>(layout.size());
      continue;
    }
    for (int64_t left = item.size; ok && left > 0;) {
      // The last block may be shorter: 2.5 MiB goes out as 1, 1 and 0.5 MiB, which keeps the
      // written total equal to the size in the header.
      const size_t n = static_cast<size_t>(
          std::min<int64_t>(left, static_cast<int64_t>(block.size())));
      ok = archive_write_data(a, block.data(), n) == static_cast<la_ssize_t>(n);
      left -= static_cast<int64_t>(n);
    }
  }
  // Close stands first in the condition so that it runs even after an earlier failure; it also
  // writes the end of the ZIP, so its own result counts.
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

// Entries are unpacked when they are asked for, and never past the limit:
// an archive that would unpack to far more than it holds costs only what
// is used.
TEST_F(ResourceTest, EntriesAreUnpackedWhenUsedAndNeverPastTheLimit) {
  const std::string zip = (dir_ / "bomb.zip").string();
  ASSERT_TRUE(writeZeroBomb(zip, 160 * 1024 * 1024));
  // The peak only ever rises, so it is taken before the archive is opened, and the growth then
  // covers opening and the three reads of the table.
  const size_t before = platform::peakResidentBytes();
  ResourceArchive archive;
  ASSERT_TRUE(archive.open(zip, ""));
  std::vector<uint8_t> bytes;
  const struct {
    const char* name;
    int64_t limit;
    ResourceArchive::ReadResult result;
  } cases[] = {
      {"layouts\\main.xml", kSkinEntryLimit, ResourceArchive::ReadResult::kOk},
      {"absent.png", kSkinEntryLimit, ResourceArchive::ReadResult::kMissing},
      {"zeros.bin", kSkinEntryLimit, ResourceArchive::ReadResult::kTooLarge},
  };
  for (const auto& c : cases) {
    // The same vector is used throughout: the first read fills it, so the empty check shows that a
    // failed read clears old contents.
    EXPECT_EQ(archive.read(c.name, &bytes, c.limit), c.result) << c.name;
    if (c.result != ResourceArchive::ReadResult::kOk) {
      EXPECT_TRUE(bytes.empty()) << c.name;
    }
  }
  // The entry would need 160 MiB, so growth under 64 MiB shows that it was not unpacked in full.
  // This has to come before the next read, which does unpack it and raises the peak.
  EXPECT_LT(platform::peakResidentBytes(), before + 64 * 1024 * 1024);
  // Within the limit the whole entry comes out.
  EXPECT_EQ(archive.read("zeros.bin", &bytes, 160 * 1024 * 1024),
            ResourceArchive::ReadResult::kOk);
  // The limit passed equals the entry's size, so the limit itself is still allowed.
  EXPECT_EQ(bytes.size(), 160u * 1024 * 1024);
}

// A skin whose entry is over the limit fails like a broken layout.
TEST_F(ResourceTest, AnEntryOverTheLimitFailsTheLayout) {
  // The threadsafe style runs the test again in a fresh process for the statement below, instead
  // of going on in a forked copy of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string zip = (dir_ / "bomb.zip").string();
  ASSERT_TRUE(writeZeroBomb(zip, kSkinEntryLimit + 1));
  EXPECT_EXIT(
      {
        setLayoutFailureBox([](const std::string& text, const std::string&) {
          // The death test matches what the child writes to stderr, so the box's text is printed
          // there, converted to UTF-8.
          std::fprintf(stderr, "box[%s]\n", ansiToUtf8(text).c_str());
        });
        PaintManager::setResourceType(ResourceType::kZip);
        if (PaintManager::setResourceZip(zip, true, "")) {
          std::vector<uint8_t> bytes;
          // This call must end the process with code 1. If it returned, the exit below with 5
          // would fail the test.
          ResourceManager::instance().getFile("zeros.bin", &bytes);
        }
        std::exit(5);
      },
      ::testing::ExitedWithCode(1), "box\\[.*zeros.bin\\]");
}

// Which form of an image a window draws: the nearer to its scale of those
// the skin has, the 2x form from 144 DPI up; the one there is when the skin
// has one form only.
TEST_F(ResourceTest, TheImageFormNearerToTheWindowsScaleIsPicked) {
  const std::string zip = (dir_ / "skin.zip").string();
  ASSERT_TRUE(testing_support::writeZip(zip, {{"a.png", "1"},
                                              {"a@2x.png", "2"},
                                              {"only1.png", "1"},
                                              {"only2@2x.png", "2"},
                                              {"dir.v1/b.png", "1"},
                                              {"dir.v1/b@2x.png", "2"},
                                              {"dir.v1/plain", "1"},
                                              {"dir.v1/plain@2x", "2"}}));
  PaintManager::setResourceType(ResourceType::kZip);
  ASSERT_TRUE(PaintManager::setResourceZip(zip, true, ""));
  struct Case {
    const char* file;
    int dpi;
    const char* drawn;
  };
  // 144 DPI is a scale of 1.5, halfway between the forms, and goes to 2x, while 143 stays with 1x.
  // A name that matches no entry comes back unchanged. In dir.v1/plain the dot belongs to the
  // folder, so there is no extension and @2x goes at the end of the name.
  const Case cases[] = {
      {"a.png", 96, "a.png"},
      {"a.png", 120, "a.png"},
      {"a.png", 143, "a.png"},
      {"a.png", 144, "a@2x.png"},
      {"a.png", 192, "a@2x.png"},
      {"a.png", 288, "a@2x.png"},
      {"A.PNG", 192, "A@2x.PNG"},  // names match in any letter case
      {"only1.png", 192, "only1.png"},
      {"only2.png", 96, "only2@2x.png"},
      {"missing.png", 192, "missing.png"},
      {"dir.v1/b.png", 192, "dir.v1/b@2x.png"},
      {"dir.v1/plain", 192, "dir.v1/plain@2x"},
  };
  ResourceManager& resources = ResourceManager::instance();
  for (const Case& c : cases) {
    EXPECT_EQ(resources.imageFileForDpi(c.file, c.dpi), c.drawn)
        << c.file << " at " << c.dpi;
  }
}

TEST_F(ResourceTest, UnreadableArchivesAndListsAreRefused) {
  const std::string junk = (dir_ / "junk.zip").string();
  // This is a well-formed archive with nothing a skin needs, so it opens without a password, and
  // what fails at the end is the absent resources.xml.
  ASSERT_TRUE(testing_support::writeZip(junk, {{"x", "y"}}));
  ResourceArchive archive;
  EXPECT_FALSE(archive.open((dir_ / "missing.zip").string(), ""));
  EXPECT_FALSE(archive.open(junk, "secret"));  // passwords are not supported
  EXPECT_TRUE(archive.open(junk, ""));

  PaintManager::setResourceType(ResourceType::kZip);
  EXPECT_FALSE(
      PaintManager::setResourceZip((dir_ / "missing.zip").string(), true, ""));
  ASSERT_TRUE(PaintManager::setResourceZip(junk, true, ""));
  EXPECT_FALSE(PaintManager::loadResource("resources.xml", nullptr));
}

}  // namespace
}  // namespace uikit
}  // namespace korvel
