#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/process.h"
#include "platform_test_support.h"

namespace korvel {
namespace platform {
namespace {

constexpr int kWaitMs = 10000;

TEST(InstanceLockTest, ItExistsWhileAnyHolderInThisProcessKeepsIt) {
  test::PlatformSandbox sandbox;
  const std::string name = test::uniqueName("KorvelLockTest");
  auto first = std::make_unique<InstanceLock>();
  ASSERT_TRUE(first->create(name));
  EXPECT_FALSE(first->alreadyExists());

  auto second = std::make_unique<InstanceLock>();
  ASSERT_TRUE(second->create(name));
  EXPECT_TRUE(second->alreadyExists());

  // Like a mutex, it lasts while any holder keeps it, not only the first.
  first.reset();
  InstanceLock third;
  ASSERT_TRUE(third.create(name));
  EXPECT_TRUE(third.alreadyExists());

  second.reset();
  third.create(name + "-other");  // lets go of the name, takes another
  InstanceLock fourth;
  ASSERT_TRUE(fourth.create(name));
  EXPECT_FALSE(fourth.alreadyExists());
}

TEST(InstanceLockTest, AnotherProcessSeesTheHolderUntilItEnds) {
  test::PlatformSandbox sandbox;
  const std::string name = test::uniqueName("KorvelLockTest");

  // This process holds it: the helper reports the lock as existing.
  {
    InstanceLock mine;
    ASSERT_TRUE(mine.create(name));
    ASSERT_FALSE(mine.alreadyExists());
    const std::string report = sandbox.dir().file("second.txt");
    ProcessId helper = test::startHelper({"lock", name, report});
    ASSERT_NE(helper, 0u);
    test::ProcessGuard guard(helper);
    ASSERT_TRUE(waitForProcessExit(helper, kWaitMs, nullptr));
    ASSERT_TRUE(test::waitForFile(report, kWaitMs));
    EXPECT_EQ(test::readFileBytes(report), "exists");
  }

  // The helper holds it; its end, even a forced one, frees the name.
  const std::string report = sandbox.dir().file("first.txt");
  ProcessId holder = test::startHelper({"lock", name, report});
  ASSERT_NE(holder, 0u);
  test::ProcessGuard guard(holder);
  ASSERT_TRUE(test::waitForFile(report, kWaitMs));
  ASSERT_EQ(test::readFileBytes(report), "first");
  {
    InstanceLock mine;
    ASSERT_TRUE(mine.create(name));
    EXPECT_TRUE(mine.alreadyExists());
  }
  ASSERT_TRUE(terminateProcess(holder, 0));
  ASSERT_TRUE(waitForProcessExit(holder, kWaitMs, nullptr));
  InstanceLock after;
  ASSERT_TRUE(after.create(name));
  EXPECT_FALSE(after.alreadyExists());
}

}  // namespace
}  // namespace platform
}  // namespace korvel
