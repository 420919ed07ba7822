#include "telemetry/event_posting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "common/build_settings.h"
#include "platform/environment.h"
#include "telemetry/device_identity.h"
#include "telemetry/environment_probes.h"
#include "telemetry_test_support.h"

namespace korvel {
namespace {

using analytics::AnalyticsClient;
using analytics::PropertiesNode;
using Clock = std::chrono::steady_clock;

constexpr char kVersion[] = "25.09.23.1";

int64_t millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                               start)
      .count();
}

// How many different connections the server saw `requests` come on.
size_t connectionsOf(const std::vector<test_support::RequestRecord>& requests) {
  std::set<int64_t> connections;
  for (const auto& request : requests)
    connections.insert(request.connection);
  return connections.size();
}

// A posting layer of its own, whose receiver URL setting ("{server}") is
// pointed at this test's namespace of the receiver.
class EventPostingTest : public test_support::MakerServerTest {
 protected:
  void SetUp() override {
    MakerServerTest::SetUp();
    receiver_ = std::make_unique<test::ReceiverSpace>(server());
    previousServer_ =
        platform::environmentVariable(settings::kServerOverrideVariable);
  }
  void TearDown() override {
    posting_.reset();  // stops it
    platform::setEnvironmentVariable(settings::kServerOverrideVariable,
                                     previousServer_);
    receiver_.reset();
  }

  // Readies the posting layer against the receiver (with `fault`).
  void init(const std::string& fault = "", bool testEnvironment = false) {
    platform::setEnvironmentVariable(settings::kServerOverrideVariable,
                                     receiver_->receiverUrl(fault));
    posting().init(testEnvironment, "korvel", kVersion);
  }

  // A posting layer with a wait budget of `budgetMs` instead.
  void useBudget(int budgetMs) {
    posting_ = std::make_unique<EventPosting>(client_, budgetMs);
  }

  EventPosting& posting() { return *posting_; }
  test::ReceiverSpace& receiver() { return *receiver_; }

 private:
  AnalyticsClient client_;
  std::unique_ptr<EventPosting> posting_ =
      std::make_unique<EventPosting>(client_);
  std::unique_ptr<test::ReceiverSpace> receiver_;
  std::string previousServer_;
};

TEST_F(EventPostingTest, BeforeInitNothingIsSentButTheEventPassesTheLock) {
  std::unique_lock<std::mutex> held(posting().sendLock());
  posting().post("installer_start", PropertiesNode(), false);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The sending thread waits for the lock, so the event is still pending.
  EXPECT_EQ(posting().pending(), 1);
  held.unlock();
  posting().waitForPending(5000);
  EXPECT_EQ(posting().pending(), 0);
  posting().post("installer_start", PropertiesNode(), true);
  EXPECT_EQ(posting().pending(), 0);
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(EventPostingTest, CompletesEveryEventWithTheCommonProperties) {
  init();
  EXPECT_EQ(posting().appInfo().appId,
            profile::kAnalyticsAppIdProduction.str());
  PropertiesNode properties;
  properties.setInteger("percent", 42);
  // An event property with a common key gives way to the common property.
  properties.setText("product_id", "overridden");
  posting().post("installer_finish", properties, true);

  const auto records = receiver().records();
  ASSERT_EQ(records.size(), 1u)
      << testing::PrintToString(receiver().rejected());
  EXPECT_EQ(records[0]["#app_id"].asString(),
            profile::kAnalyticsAppIdProduction.str());
  const Json::Value& sent = test::propertiesOf(records[0]);
  EXPECT_EQ(sent["percent"].asInt(), 42);
  EXPECT_EQ(sent["product_id"].asString(), "korvel");
  EXPECT_EQ(sent["installer_version"].asString(), kVersion);
  EXPECT_EQ(sent["device_gid"].asString(), getDeviceGid());
  EXPECT_EQ(sent["os_version"].asString(), getOsVersion());
  EXPECT_EQ(sent["steam_version"].asString(), getSteamVersion());
}

TEST_F(EventPostingTest, TheTestEnvironmentUsesTheTestProject) {
  init("", true);
  EXPECT_EQ(posting().appInfo().appId, profile::kAnalyticsAppIdTest.str());
  posting().post("installer_start", PropertiesNode(), true);
  const auto records = receiver().records();
  ASSERT_EQ(records.size(), 1u)
      << testing::PrintToString(receiver().rejected());
  EXPECT_EQ(records[0]["#app_id"].asString(),
            profile::kAnalyticsAppIdTest.str());
}

TEST_F(EventPostingTest, EventsPostedTogetherAreSentOneAfterTheOther) {
  init("delay:0.3");
  posting().post("installer_start", PropertiesNode(), false);
  posting().post("installer_install_click", PropertiesNode(), false);
  posting().waitForPending(0);
  EXPECT_EQ(posting().pending(), 0);
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second exchange starts only after the first one ended, on the
  // connection the first one left open.
  EXPECT_GE(requests[1].start, requests[0].end);
  EXPECT_EQ(requests[1].connection, requests[0].connection);
  EXPECT_EQ(receiver().records().size(), 2u);
}

// However many events are posted at once, they go out one after another in
// the order they were posted (one sending thread takes them from a queue),
// over one connection; with every one sent, stopping drops nothing.
TEST_F(EventPostingTest, ManyEventsPostedAtOnceAreSentInTheirOrder) {
  init();
  const int count = 40;
  for (int i = 0; i < count; ++i) {
    PropertiesNode properties;
    properties.setText("n", std::to_string(i));
    posting().post("installer_start", properties, false);
  }
  posting().waitForPending(0);
  const auto records = receiver().records();
  ASSERT_EQ(records.size(), static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(records[i]["data"][0]["properties"]["n"].asString(),
              std::to_string(i));
  }
  EXPECT_EQ(connectionsOf(server().requests()), 1u);
  testing::internal::CaptureStdout();
  posting().stop();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.find("analytics: "), std::string::npos) << log;
}

TEST_F(EventPostingTest, AWaitedEventReturnsAfterItsOwnExchange) {
  init("delay:0.5");
  const auto start = Clock::now();
  posting().post("installer_window_close", PropertiesNode(), true);
  EXPECT_GE(millisecondsSince(start), 500);
  EXPECT_EQ(posting().pending(), 0);
  EXPECT_EQ(receiver().records().size(), 1u);
}

TEST_F(EventPostingTest, WaitingWithNothingPendingReturnsAtOnce) {
  init();
  const auto start = Clock::now();
  posting().waitForPending(5000);
  // Far below the limit: nothing was waited for.
  EXPECT_LT(millisecondsSince(start), 2500);
}

TEST_F(EventPostingTest, WaitingWithoutALimitWaitsForTheLastSend) {
  init("delay:0.4");
  posting().post("installer_start", PropertiesNode(), false);
  const auto start = Clock::now();
  posting().waitForPending(0);
  EXPECT_GE(millisecondsSince(start), 300);
  EXPECT_EQ(posting().pending(), 0);
}

// The final wait stops at its own limit while a stalled receiver holds the
// send, and what it waited is taken from the wait budget.
TEST_F(EventPostingTest, WaitingStopsAtItsLimitAndDrawsOnTheBudget) {
  init("delay:10");
  testing::internal::CaptureStderr();
  posting().post("installer_start", PropertiesNode(), false);
  const auto start = Clock::now();
  posting().waitForPending(1000);
  const int64_t waited = millisecondsSince(start);
  EXPECT_GE(waited, 1000);
  EXPECT_EQ(posting().pending(), 1);
  EXPECT_LE(posting().waitBudgetLeftMs(), kPendingEventsLimitMs - 1000);
  // Both figures are whole milliseconds, rounded down.
  EXPECT_GE(posting().waitBudgetLeftMs(),
            kPendingEventsLimitMs - static_cast<int>(waited) - 1);
  // The send ends at the client's own limit, not at the wait's.
  posting().waitForPending(0);
  EXPECT_EQ(posting().pending(), 0);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(test::countLines(errors, "Analytics SDK send failed: "), 1u)
      << errors;
}

// Against a receiver that never answers, a waited event, a second one and
// the final wait cost the budget together, not one exchange limit each;
// stopping cuts the exchange under way at once and counts what is dropped
// in one line, and an event posted afterwards goes nowhere.
TEST_F(EventPostingTest, EveryWaitDrawsOnOneBudgetAndStoppingDropsTheRest) {
  constexpr int kBudgetMs = 1500;  // half the client's exchange limit
  useBudget(kBudgetMs);
  init("delay:30");
  testing::internal::CaptureStderr();
  const auto start = Clock::now();
  posting().post("installer_finish", PropertiesNode(), true);
  const int64_t first = millisecondsSince(start);
  EXPECT_GE(first, kBudgetMs);
  EXPECT_LT(first, analytics::kExchangeLimitMs);
  posting().post("installer_window_close", PropertiesNode(), true);
  posting().waitForPending(kPendingEventsLimitMs);
  EXPECT_LT(millisecondsSince(start), first + 500);
  EXPECT_EQ(posting().waitBudgetLeftMs(), 0);
  EXPECT_EQ(posting().pending(), 2);

  testing::internal::CaptureStdout();
  const auto stopped = Clock::now();
  posting().stop();
  EXPECT_LT(millisecondsSince(stopped), 500);
  const size_t requests = server().requests().size();
  posting().post("installer_start", PropertiesNode(), false);
  const std::string log = testing::internal::GetCapturedStdout();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(test::countLines(log, "analytics: "), 1u) << log;
  EXPECT_NE(
      log.find("analytics: 2 events not sent by the end of the run, dropped\n"),
      std::string::npos)
      << log;
  // The cut exchange is counted there, not as a failed send.
  EXPECT_EQ(test::countLines(errors, "Analytics SDK send failed: "), 0u)
      << errors;
  EXPECT_EQ(posting().pending(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server().requests().size(), requests);
}

}  // namespace
}  // namespace korvel
