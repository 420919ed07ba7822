/*
 * Checks saving the module's own icon as an .ico file and creating shell links, both in a given
 * folder and on the desktop. Results are read back independently: the icon by its raw bytes and
 * against the module's resource, the links through platform::loadShellLink. Failure cases also
 * count folder entries, to show that no partial file is left behind. Tests that put a link on the
 * desktop use a unique name and remove the link at the end.
 */
#include "install/shortcut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/module.h"
#include "platform/module_resources.h"
#include "platform/shell.h"
#include "platform_test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Reads a little-endian number of up to 4 bytes: 28 42 00 00 in hex gives 0x28 + (0x42 << 8) =
// 16936. Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the
// higher bits. The index is not checked, so callers verify the size first.
uint32_t le(const std::string& bytes, size_t at, int size) {
  uint32_t v = 0;
  for (int i = 0; i < size; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i]))
         << (8 * i);
  return v;
}

// Counts direct entries without descending into subfolders. The folder must exist, since this form
// of directory_iterator throws otherwise.
size_t entriesIn(const std::string& folder) {
  size_t n = 0;
  for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator();
       ++it) {
    ++n;
  }
  return n;
}

TEST(SaveOwnIconTest, WritesTheIconGroupAsAnIcoFile) {
  test::TempDir dir("korvel-icon");
  const std::string path = dir.file("korvel.ico");
  ASSERT_TRUE(saveOwnIcon(path, kOwnIconGroupId));

  const std::string ico = test::readFileBytes(path);
  // A 6-byte header, one 16-byte directory entry and the image. The sizes below belong to the icon
  // built into the test module and change with it.
  ASSERT_EQ(ico.size(), 6u + 16u + 16936u);
  // The header holds a reserved 0, type 1 for an icon and a count of 1. The directory entry from
  // byte 6 gives width, height, planes, bits per pixel, image size and image offset; the offset 22
  // is 6 + 16.
  EXPECT_EQ(le(ico, 0, 2), 0u);
  EXPECT_EQ(le(ico, 2, 2), 1u);
  EXPECT_EQ(le(ico, 4, 2), 1u);
  EXPECT_EQ(le(ico, 6, 1), 64u);
  EXPECT_EQ(le(ico, 7, 1), 64u);
  EXPECT_EQ(le(ico, 10, 2), 1u);
  EXPECT_EQ(le(ico, 12, 2), 32u);
  EXPECT_EQ(le(ico, 14, 4), 16936u);
  EXPECT_EQ(le(ico, 18, 4), 22u);

  // The image is the module's RT_ICON 1, byte for byte.
  const unsigned char* image = nullptr;
  size_t size = 0;
  // The address of a function in this test picks out the module that contains it, so the icon is
  // looked up where the test itself was linked.
  ASSERT_TRUE(platform::findModuleResource(
      platform::moduleContaining(reinterpret_cast<const void*>(&entriesIn)),
      platform::kResourceIcon, 1, &image, &size));
  EXPECT_EQ(ico.substr(22),
            std::string(reinterpret_cast<const char*>(image), size));
}

TEST(SaveOwnIconTest, AMissingGroupOrFolderWritesNothing) {
  test::TempDir dir("korvel-icon");
  // No icon group with this id is expected in the module, so the call has to fail before it
  // creates the file.
  EXPECT_FALSE(saveOwnIcon(dir.file("none.ico"), 130));
  EXPECT_FALSE(fs::exists(dir.file("none.ico")));
  EXPECT_FALSE(
      saveOwnIcon(dir.file("missing") + platform::kPathSeparator + "a.ico",
                  kOwnIconGroupId));
  EXPECT_EQ(entriesIn(dir.path()), 0u);
}

class ShortcutTest : public ::testing::Test {
 protected:
  std::string linkFile(const std::string& name) const {
    return name + platform::shellLinkExtension();
  }
  test::PlatformSandbox sandbox_;
};

TEST_F(ShortcutTest, TheLinkHoldsWhatTheInstallGivesIt) {
  const std::string folder = sandbox_.dir().file("links");
  fs::create_directories(folder);
  const std::string target = sandbox_.dir().file("Korvel App") +
                             platform::kPathSeparator + "Korvel.exe";
  const std::string icon = sandbox_.dir().file("Korvel App") +
                           platform::kPathSeparator + "korvel.ico";
  // Only the links folder was created. The test never makes the target or the icon file, so the
  // link must store their paths without needing them to exist.
  ASSERT_TRUE(createShortcut(target.c_str(), "", folder.c_str(),
                             linkFile("Korvel").c_str(), icon.c_str(), "Korvel",
                             platform::kShowNormal));
  platform::ShellLink link;
  ASSERT_TRUE(platform::loadShellLink(
      folder + platform::kPathSeparator + linkFile("Korvel"), &link));
  EXPECT_EQ(link.target, target);
  // The fallback "?" tells an absent argument string from an empty one; falling back to "" would
  // let both pass.
  EXPECT_EQ(link.arguments.value_or("?"), "");
  EXPECT_EQ(link.iconPath.value_or(""), icon);
  EXPECT_EQ(link.iconIndex, 0);
  EXPECT_EQ(link.description.value_or(""), "Korvel");
  EXPECT_EQ(link.showCommand, platform::kShowNormal);
}

TEST_F(ShortcutTest, NoFolderOrAPathThatDoesNotFitWritesNothing) {
  EXPECT_FALSE(createShortcut("x", "", nullptr, "a.lnk", nullptr, nullptr, 1));
  EXPECT_FALSE(createShortcut("x", "", "", "a.lnk", nullptr, nullptr, 1));

  // A folder of about 200 characters and a name that takes the whole link
  // path past 259 characters.
  std::string folder = sandbox_.dir().path();
  folder += platform::kPathSeparator;
  // Pads the path to 200 characters: a prefix of 60 gets 140 more. The cap of 150 keeps the
  // subtraction from going below 50, so a long prefix cannot make it wrap around.
  folder += std::string(200 - std::min<size_t>(folder.size(), 150), 'f');
  fs::create_directories(folder);
  const std::string name =
      std::string(70, 'n') + platform::shellLinkExtension();
  // Guards the test's own setup: if the path did fit, the failure expected next would prove
  // nothing.
  ASSERT_GT(folder.size() + 1 + name.size(), 259u);
  EXPECT_FALSE(createShortcut("x", "", folder.c_str(), name.c_str(), nullptr,
                              nullptr, 1));
  EXPECT_EQ(entriesIn(folder), 0u);
}

TEST_F(ShortcutTest, TheDesktopShortcutIsNamedAfterTheProduct) {
  const std::string desktop =
      platform::knownFolderPath(platform::KnownFolder::kDesktop);
  ASSERT_FALSE(desktop.empty());
  // A unique name avoids clashing with a link already on the desktop, which this test would
  // otherwise remove at its end.
  const std::string name = test::uniqueName("Korvel");
  std::optional<std::string> path =
      createDesktopShortcut("C:\\Korvel\\Korvel.exe", "", name, "C:\\k.ico");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, desktop + platform::kPathSeparator + linkFile(name));
  platform::ShellLink link;
  ASSERT_TRUE(platform::loadShellLink(*path, &link));
  EXPECT_EQ(link.description.value_or(""), name);
  EXPECT_EQ(link.showCommand, platform::kShowNormal);
  fs::remove(*path);
}

TEST_F(ShortcutTest, ANameFromOutsideCannotLeaveTheDesktop) {
  const std::string desktop =
      platform::knownFolderPath(platform::KnownFolder::kDesktop);
  const std::string unique = test::uniqueName("x");
  // Mixes both path separators with characters that Windows forbids in file names.
  const std::string name = "..\\../" + unique + ":*?";
  std::optional<std::string> path =
      createDesktopShortcut("C:\\Korvel\\Korvel.exe", "", name, "");
  ASSERT_TRUE(path);
  // Each separator and forbidden character becomes one underscore while dots stay: ..\../ turns
  // into .._.._ and :*? into three underscores. With no separator left, the name cannot climb out
  // of the folder.
  EXPECT_EQ(*path, desktop + platform::kPathSeparator + ".._.._" + unique +
                       "___" + platform::shellLinkExtension());
  platform::ShellLink link;
  ASSERT_TRUE(platform::loadShellLink(*path, &link));
  // Only the file name is altered; the description keeps the name as it was given.
  EXPECT_EQ(link.description.value_or(""), name);
  fs::remove(*path);
}

TEST_F(ShortcutTest, ANameThatDoesNotFitFailsWithALogLine) {
  const std::string desktop =
      platform::knownFolderPath(platform::KnownFolder::kDesktop);
  // The desktop may already hold other entries, so the count is compared with this one and not
  // with zero.
  const size_t before = entriesIn(desktop);
  ::testing::internal::CaptureStdout();
  std::optional<std::string> path = createDesktopShortcut(
      "C:\\Korvel\\Korvel.exe", "", std::string(300, 'n'), "");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(path);
  // The whole captured output is compared, so any further line printed during the call would fail
  // the test as well.
  EXPECT_EQ(out, "#### create desktop shortcut failed\n");
  EXPECT_EQ(entriesIn(desktop), before);
}

}  // namespace
}  // namespace korvel
