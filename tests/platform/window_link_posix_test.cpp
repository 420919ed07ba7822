// The socket side of the POSIX windows: bring-to-front, and sockets left
// behind by processes that ended without closing their windows.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/posix_support.h"
#include "platform/window_link.h"
#include "platform_test_support.h"

namespace korvel {
namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(WindowLinkPosixTest, BringToFrontReachesTheWindow) {
  test::PlatformSandbox sandbox;
  const std::string className = test::uniqueName("KorvelLinkTest");
  std::atomic<int> raised{0};
  WindowEndpoint window;
  ASSERT_TRUE(window.open(className, nullptr, [&] { ++raised; }));
  WindowRef found = findWindowByClass(className);
  ASSERT_TRUE(found);
  EXPECT_TRUE(bringToForeground(found));
  EXPECT_EQ(raised.load(), 1);
}

TEST(WindowLinkPosixTest, SocketsOfEndedProcessesAreSkippedAndRemoved) {
  test::PlatformSandbox sandbox;
  const std::string className = test::uniqueName("KorvelLinkTest");
  WindowEndpoint window;
  ASSERT_TRUE(window.open(className, nullptr, nullptr));
  const std::string live = findWindowByClass(className).address;
  ASSERT_FALSE(live.empty());

  // A bound socket nobody listens on, named as if a process that no longer
  // exists (pid 999999999) had left it.
  const std::string name = fs::path(live).filename().string();
  const std::string prefix = name.substr(0, name.find('-', 4) + 1);
  const std::string stale =
      (fs::path(live).parent_path() / (prefix + "999999999-0.sock")).string();
  {
    const posix::ScopedFd fd(socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_TRUE(fd);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, stale.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(fd.get(), reinterpret_cast<struct sockaddr*>(&address),
                   sizeof(address)),
              0);
  }
  ASSERT_TRUE(fs::exists(stale));

  window.close();
  EXPECT_FALSE(findWindowByClass(className));
  EXPECT_FALSE(fs::exists(stale));
}

}  // namespace
}  // namespace platform
}  // namespace korvel
