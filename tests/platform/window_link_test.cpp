/*
 * Opens window endpoints, in this process and in a helper process, finds them again by class name
 * and checks what a copy-data message delivers. The sender's two numbers and its bytes must arrive
 * unchanged, and the handler's return value must come back as the reply. Each test makes its
 * sandbox first and then takes a fresh class name, which ties the opening side to the searching
 * side.
 */
#include "platform/window_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/ascii_text.h"
#include "platform/process.h"
#include "platform_test_support.h"

namespace korvel {
namespace platform {
namespace {

constexpr int kWaitMs = 10000;

TEST(WindowLinkTest, AWindowIsFoundByClassAndGetsCopyDataExactly) {
  test::PlatformSandbox sandbox;
  const std::string className = test::uniqueName("KorvelLinkTest");
  std::mutex lock;
  WindowEndpoint::CopyData received;
  int calls = 0;
  WindowEndpoint window;
  ASSERT_TRUE(window.open(
      className,
      [&](const WindowEndpoint::CopyData& data) -> intptr_t {
        std::lock_guard<std::mutex> guard(lock);
        received = data;
        ++calls;
        return 42;
      },
      nullptr));

  // Class names compare without regard to case.
  WindowRef found = findWindowByClass(asciiUpper(className));
  ASSERT_TRUE(found);
  // The explicit length of 4 keeps the zero byte, since built from the literal alone the string
  // would end after 'a'.
  const std::string bytes("a\0b\xff", 4);
  intptr_t reply = 0;
  ASSERT_TRUE(
      sendCopyData(found, 7, 3, bytes.data(), bytes.size(), 5000, &reply));
  EXPECT_EQ(reply, 42);
  // The handler writes these variables under the same lock.
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(received.wParam, 7u);
  EXPECT_EQ(received.tag, 3u);
  EXPECT_EQ(received.bytes, bytes);
}

TEST(WindowLinkTest, NoWindowOfTheClassIsFoundAfterItCloses) {
  test::PlatformSandbox sandbox;
  const std::string className = test::uniqueName("KorvelLinkTest");
  EXPECT_FALSE(findWindowByClass(className));
  {
    WindowEndpoint window;
    ASSERT_TRUE(window.open(className, nullptr, nullptr));
    EXPECT_TRUE(findWindowByClass(className));
    // The whole class name has to match, not just its beginning.
    EXPECT_FALSE(findWindowByClass(className + "X"));
  }
  EXPECT_FALSE(findWindowByClass(className));
}

TEST(WindowLinkTest, AWindowOfAnotherProcessReceivesTheBytes) {
  test::PlatformSandbox sandbox;
  const std::string className = test::uniqueName("KorvelLinkTest");
  const std::string file = sandbox.dir().file("received.bin");
  ProcessId helper = test::startHelper({"window", className, file});
  ASSERT_NE(helper, 0u);
  test::ProcessGuard guard(helper);
  // The helper runs at its own pace, so the search waits for its .ready file.
  ASSERT_TRUE(test::waitForFile(file + ".ready", kWaitMs));

  WindowRef found = findWindowByClass(className);
  ASSERT_TRUE(found);
  // Each byte is i * 7 modulo 256, so byte 37 holds 259 - 256 = 3. As 7 is odd, the first 256
  // bytes take every value once, zero included.
  std::string bytes(300, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7);
  intptr_t reply = 0;
  ASSERT_TRUE(
      sendCopyData(found, 1, 0, bytes.data(), bytes.size(), 5000, &reply));
  EXPECT_EQ(reply, 1);
  int exitCode = -1;
  ASSERT_TRUE(waitForProcessExit(helper, kWaitMs, &exitCode));
  EXPECT_EQ(exitCode, 0);
  ASSERT_TRUE(test::waitForFile(file + ".meta", kWaitMs));
  EXPECT_EQ(test::readFileBytes(file), bytes);
  EXPECT_EQ(test::readFileBytes(file + ".meta"),
            "wparam=1 tag=0 size=300 ignored=0\n");
  EXPECT_FALSE(findWindowByClass(className));
}

}  // namespace
}  // namespace platform
}  // namespace korvel
