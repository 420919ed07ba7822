// The POSIX shell stand-in: where its known folders come from, the
// .desktop file a link becomes, and the viewer a web page opens in.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/shell.h"
#include "platform_test_support.h"

namespace korvel {
namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(ShellPosixTest, KnownFoldersComeFromTheirSettings) {
  test::TempDir dir("korvel-shell");
  {
    // The trailing slash is deliberate: the answer must come back without it. The inner block
    // restores both variables before the fallbacks are tried.
    test::ScopedEnvironment desktop("KORVEL_DESKTOP_DIR", dir.file("Desk/"));
    test::ScopedEnvironment programs("KORVEL_PROGRAM_FILES",
                                     dir.file("Programs"));
    EXPECT_EQ(knownFolderPath(KnownFolder::kDesktop), dir.file("Desk"));
    EXPECT_EQ(knownFolderPath(KnownFolder::kProgramFiles),
              dir.file("Programs"));
  }
  // Without them: the XDG folders.
  test::ScopedEnvironment desktop("KORVEL_DESKTOP_DIR", "");
  // An empty setting counts as not set, so the lookup moves on to the next source.
  test::ScopedEnvironment programs("KORVEL_PROGRAM_FILES", "");
  // Pointing HOME into the temporary folder keeps the user's real folders out of the result.
  test::ScopedEnvironment home("HOME", dir.path());
  test::ScopedEnvironment config("XDG_CONFIG_HOME", dir.file("config"));
  test::ScopedEnvironment data("XDG_DATA_HOME", "");
  // No user-dirs.dirs exists yet, so the desktop falls back to $HOME/Desktop.
  EXPECT_EQ(knownFolderPath(KnownFolder::kDesktop), dir.file("Desktop"));
  EXPECT_EQ(knownFolderPath(KnownFolder::kProgramFiles),
            dir.file(".local/share"));
  fs::create_directories(dir.file("config"));
  // Written between two lookups, so the second must read the file anew, skip the comment and the
  // download entry, and expand $HOME.
  std::ofstream(dir.file("config/user-dirs.dirs"))
      << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
  EXPECT_EQ(knownFolderPath(KnownFolder::kDesktop), dir.file("Schreibtisch"));
}

TEST(ShellPosixTest, ALinkIsADesktopEntryThatStartsTheTarget) {
  test::TempDir dir("korvel-shell");
  ShellLink link;
  link.target = "/opt/Korvel App/Korvel.exe";
  // Holds a quoted part, a '%' and a '$', the characters the Exec line has to treat specially.
  link.arguments = std::string("-x \"50% off\" $HOME");
  link.iconPath = std::string("/opt/Korvel App/korvel.ico");
  link.description = std::string("Korvel");
  link.showCommand = kShowMaximized;
  const std::string path = dir.file("Korvel.desktop");
  ASSERT_TRUE(saveShellLink(link, path, nullptr));
  ShellLink back;
  ASSERT_TRUE(loadShellLink(path, &back));
  EXPECT_EQ(back.showCommand, kShowMaximized);
  // Loading must undo the escaping and give the original text back.
  EXPECT_EQ(back.arguments.value_or(""), *link.arguments);

  const std::string text = test::readFileBytes(path);
  EXPECT_EQ(text.compare(0, 16, "[Desktop Entry]\n"), 0) << text;
  // For the last argument, $HOME is first quoted as "\$HOME", then its backslash is doubled to
  // "\\$HOME"; the literal below doubles both once more for C++.
  for (const char* line :
       {"Type=Application\n", "Name=Korvel\n", "Comment=Korvel\n",
        "Icon=/opt/Korvel App/korvel.ico\n",
        // Quoted where needed, '%' doubled, '$' escaped; then the
        // backslashes of the quoting escaped once more.
        "Exec=\"/opt/Korvel App/Korvel.exe\" -x \"50%% off\" "
        "\"\\\\$HOME\"\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // The file must also carry the owner's execute permission.
  EXPECT_TRUE((fs::status(path).permissions() & fs::perms::owner_exec) !=
              fs::perms::none);
}

size_t ownThreads() {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    static_cast<void>(entry);
    ++count;
  }
  return count;
}

// The viewer gets the address as its one argument and is left to run; no
// thread of the caller waits for it, and no child of the caller is left
// unreaped.
TEST(ShellPosixTest, AWebPageOpensInTheViewerWithNothingLeftBehind) {
  test::TempDir dir("korvel-shell");
  const std::string seen = dir.file("seen");
  const std::string viewer = dir.file("xdg-open");
  std::ofstream(viewer) << "#!/bin/sh\nsleep 0.3\nprintf '%s' \"$1\" > '"
                        << seen << ".part' && mv '" << seen << ".part' '"
                        << seen << "'\n";
  ASSERT_EQ(chmod(viewer.c_str(), 0755), 0);
  test::ScopedEnvironment path("PATH", dir.path() + ":/usr/bin:/bin");

  const size_t threads = ownThreads();
  const std::string address = "https://www.korvel.example/a b?c=$HOME";
  EXPECT_TRUE(shellOpen("open", address, kShowMaximized));
  EXPECT_EQ(ownThreads(), threads);
  // The short-lived child is reaped already; the viewer is not ours.
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(seen) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(test::readFileBytes(seen), address);

  test::ScopedEnvironment none("PATH", dir.file("nowhere"));
  EXPECT_FALSE(shellOpen("open", address, kShowMaximized));
}

}  // namespace
}  // namespace platform
}  // namespace korvel
