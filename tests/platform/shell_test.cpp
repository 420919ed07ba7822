/*
 * Checks known folders, links and the two hooks through the calls shared by Windows and POSIX.
 * Tests that touch files first build a PlatformSandbox, which on POSIX points the desktop and
 * program folders into a temporary folder. A link makes a round trip: saveShellLink writes one
 * ShellLink, loadShellLink fills another, and the fields are compared. Hooks are set through free
 * functions and outlive the call that sets them, so the test that installs them also clears them.
 */
#include "platform/shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/module.h"
#include "platform_test_support.h"

namespace korvel {
namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(ShellTest, KnownFoldersAreAnsweredWithoutTrailingSeparator) {
  test::PlatformSandbox sandbox;
  for (KnownFolder folder :
       {KnownFolder::kProgramFiles, KnownFolder::kDesktop}) {
    const std::string path = knownFolderPath(folder);
    // Has to stop the test here, since back() on an empty string is undefined.
    ASSERT_FALSE(path.empty());
    EXPECT_NE(path.back(), kPathSeparator) << path;
  }
}

TEST(ShellTest, ALinkReadsBackAsItWasWritten) {
  test::PlatformSandbox sandbox;
  ShellLink link;
  // The spaces in folder and program name make the target one that needs quoting in a POSIX link.
  link.target = sandbox.dir().file("Program Files") + kPathSeparator +
                "Korvel App" + kPathSeparator + "Korvel.exe";
  link.arguments = std::string("--flag \"a b\"");
  link.iconPath = sandbox.dir().file("korvel.ico");
  link.iconIndex = 0;
  // "Korvel 客户端" in code page 936.
  link.description = std::string("Korvel \xBF\xCD\xBB\xA7\xB6\xCB");
  link.showCommand = kShowNormal;
  const std::string path =
      sandbox.desktop() + kPathSeparator + "Korvel" + shellLinkExtension();

  // Receives the outcome in detail: whether a save was attempted, and a code that is 0 on success.
  ShellLinkSave save;
  ASSERT_TRUE(saveShellLink(link, path, &save));
  EXPECT_TRUE(save.attempted);
  EXPECT_EQ(save.code, 0);

  ShellLink back;
  ASSERT_TRUE(loadShellLink(path, &back));
  EXPECT_EQ(back.target, link.target);
  EXPECT_EQ(back.arguments.value_or(""), *link.arguments);
  EXPECT_EQ(back.iconPath.value_or(""), *link.iconPath);
  EXPECT_EQ(back.iconIndex, 0);
  EXPECT_EQ(back.description.value_or(""), *link.description);
  EXPECT_EQ(back.showCommand, kShowNormal);

  // A second save replaces the link.
  link.description = std::string("second");
  ASSERT_TRUE(saveShellLink(link, path, nullptr));
  // back still holds the first link, so the description must be overwritten by the load.
  ASSERT_TRUE(loadShellLink(path, &back));
  EXPECT_EQ(back.description.value_or(""), "second");
}

TEST(ShellTest, ALinkInAMissingFolderFails) {
  test::PlatformSandbox sandbox;
  ShellLink link;
  link.target = "x";
  // The missing folder makes the save itself fail: it counts as attempted, gives a nonzero code
  // and leaves no file to load.
  const std::string path = sandbox.dir().file("no such folder") +
                           kPathSeparator + "x" + shellLinkExtension();
  ShellLinkSave save;
  EXPECT_FALSE(saveShellLink(link, path, &save));
  EXPECT_TRUE(save.attempted);
  EXPECT_NE(save.code, 0);
  EXPECT_FALSE(fs::exists(path));
  ShellLink back;
  EXPECT_FALSE(loadShellLink(path, &back));
}

TEST(ShellTest, HooksReplaceTheFolderBrowserAndTheShellOpen) {
  std::string seenTitle;
  // The lambda refers to the local seenTitle, so the hook must be cleared before this function
  // ends.
  setFolderBrowserHook([&](const std::string& title) {
    seenTitle = title;
    return FolderChoice{true, "C:\\chosen"};
  });
  FolderChoice choice = browseForFolder("pick one");
  EXPECT_EQ(seenTitle, "pick one");
  EXPECT_TRUE(choice.chosen);
  EXPECT_EQ(choice.path, "C:\\chosen");
  setFolderBrowserHook(nullptr);

  std::string seen;
  setShellOpenHook(
      [&](const std::string& verb, const std::string& target, int show) {
        // The three arguments are joined into one text, in which kShowMaximized appears as 3.
        seen = verb + " " + target + " " + std::to_string(show);
        return true;
      });
  EXPECT_TRUE(shellOpen("open", "https://www.korvel.example/", kShowMaximized));
  EXPECT_EQ(seen, "open https://www.korvel.example/ 3");
  setShellOpenHook(nullptr);
}

}  // namespace
}  // namespace platform
}  // namespace korvel
