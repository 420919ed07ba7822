/*
 * Checks the progress arithmetic, the stepping through milestones and the finished events, from
 * the pure functions up to what a receiver gets. The first two are driven by tables of inputs and
 * expected results and need no server. The round trip sends one batch through the process-wide
 * telemetry functions, waits until nothing is pending, and then compares the received records by
 * event name. Its address must be set before telemetry is initialised, and its expected counts
 * depend on the exact list of report calls.
 */
#include "telemetry/install_events.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/build_settings.h"
#include "platform/environment.h"
#include "telemetry/event_posting.h"
#include "telemetry_test_support.h"

namespace korvel {
namespace {

// The quotient is cut, not rounded: 2 of 3 is 66.67 and gives 66, and 9999 of 10000 gives 99, so
// 100 does not show early. The last two rows go beyond 32 bits, as 6000000000 is larger than
// 4294967295, so byte counts must not be narrowed on the way.
TEST(InstallPercentageTest, TruncatesTheSinglePrecisionQuotient) {
  struct Case {
    uint64_t progress;
    uint64_t total;
    int percentage;
  } cases[] = {
      {0, 0, 0},
      {12345, 0, 0},  // nothing known yet
      {0, 100, 0},
      {1, 3, 33},
      {2, 3, 66},
      {9999, 10000, 99},
      {3, 3, 100},
      {1ULL << 40, 1ULL << 41, 50},
      {6000000000ULL, 6000000000ULL, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(installPercentage(c.progress, c.total), c.percentage)
        << c.progress << " / " << c.total;
  }
}

// One call of ProgressMilestones::tick: the first two fields go in, the others are expected back.
// `milestone` and `elapsed` count only when `due` is true; rows that are not due hold 0 as filler.
struct Tick {
  int percentage;
  uint32_t now;
  bool due;
  int milestone;
  int64_t elapsed;
};

// One ProgressMilestones object lives through the whole table, so each row depends on the rows
// before it and their order matters.
void runTicks(const std::vector<Tick>& ticks) {
  ProgressMilestones milestones;
  for (size_t i = 0; i < ticks.size(); ++i) {
    const Tick& t = ticks[i];
    // No table expects -1, so a tick that says it is due without filling in its results fails the
    // comparison.
    int milestone = -1;
    int64_t elapsed = -1;
    const bool due = milestones.tick(t.percentage, t.now, &milestone, &elapsed);
    EXPECT_EQ(due, t.due) << "tick " << i;
    if (due && t.due) {
      EXPECT_EQ(milestone, t.milestone) << "tick " << i;
      EXPECT_EQ(elapsed, t.elapsed) << "tick " << i;
    }
  }
}

// Elapsed time runs from the previous milestone, not the previous tick: 40 is reached at 2450 and
// 30 was at 1450, which gives 1000, although a tick at 1550 lies between. The jump to 100 still
// yields only 50, the next in line.
TEST(ProgressMilestonesTest, OneMilestonePerTickUntilThePercentageIsPassed) {
  runTicks({
      {0, 1000, false, 0, 0},
      {5, 1100, false, 0, 0},
      // A jump from 5 to 35: 10, 20 and 30 on three successive ticks; the
      // first milestone carries 0 ms.
      {35, 1200, true, 10, 0},
      {35, 1300, true, 20, 100},
      {35, 1450, true, 30, 150},
      {35, 1550, false, 0, 0},
      {40, 2450, true, 40, 1000},
      {100, 2550, true, 50, 100},
  });
}

// The counter wraps after 0xFFFFFFFF: 0x10 ms up to the wrap and 0x10 after it make 0x20, or 32
// ms. This holds only if the difference is taken in 32 bits before it is widened to int64_t.
TEST(ProgressMilestonesTest, ElapsedTimeCrossesTheTickCountWrap) {
  runTicks({
      {10, 0xFFFFFFF0u, true, 10, 0},
      {20, 0x00000010u, true, 20, 0x20},
  });
}

TEST(ProgressMilestonesTest, NothingWhileTheTotalIsUnknown) {
  ProgressMilestones milestones;
  int milestone = 0;
  int64_t elapsed = 0;
  // Progress grows while the total stays 0, so the percentage stays 0 and below the first
  // milestone. `now` starts at 1 so that a wrongly stored tick would differ from the 0 expected at
  // the end.
  for (uint32_t now = 1; now < 50; ++now) {
    EXPECT_FALSE(milestones.tick(installPercentage(now * 1000, 0), now,
                                 &milestone, &elapsed));
  }
  EXPECT_EQ(milestones.nextMilestone(), 10);
  EXPECT_EQ(milestones.lastMilestoneTick(), 0u);
}

// Every builder through the process-wide posting layer to the receiver.
class InstallEventsRoundTripTest : public test_support::MakerServerTest {};

TEST_F(InstallEventsRoundTripTest, EveryBuilderReachesTheReceiver) {
  test::ReceiverSpace receiver(server());
  platform::setEnvironmentVariable(settings::kServerOverrideVariable,
                                   receiver.receiverUrl());
  // With false the events belong to the production project, which the "#app_id" check on the
  // received records relies on.
  initTelemetry(false, "korvel", "25.09.23.1");
  EXPECT_EQ(appInfo().productId, "korvel");
  // Capturing begins before the first report, so that the complaint about the invalid file name
  // further down is caught.
  testing::internal::CaptureStderr();
  reportStart();
  reportInstallClick();
  reportProgressMilestone(10, 0);
  reportProgressMilestone(20, 100);
  // The deployment reaches these two through its seam.
  installDeployEvents()->reportDownloadFailed(
      "a.dll.7z", "source folder,http://a.example,http://b.example:8080");
  // The byte 0xFF cannot occur in UTF-8. The event must still arrive, without its file name, and
  // the empty source list must leave no "sources" property either.
  installDeployEvents()->reportDownloadFailed("bad\xFF.7z",
                                              "");  // name dropped
  installDeployEvents()->reportDeployTimes(1234, 56, 7);
  reportInstallFailure(6, true);
  reportInstallFailure(3, false);
  reportInstallFailure(9, false, "bad signature");
  // A cancellation travels as another "installer_fail" event, told apart by its text, so four of
  // those are expected in the end.
  reportInstallCancelled(10);
  reportInstallFinished(50, 100);
  reportWindowClose(9, 37);
  // A limit of 0 waits until nothing is pending. It has to come before the capture ends, or
  // messages from the sending thread could be missed.
  waitForPendingEvents(0);
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  EXPECT_EQ(test::countLines(diagnostics, "Analytics SDK: invalid text"), 1u)
      << diagnostics;

  // Thirteen is the number of report calls above; adding or removing one changes both this count
  // and the assertion on the size.
  const auto records = receiver.waitForRecords(13);
  // Rejected events are checked ahead of the count, so that a missing record comes with the
  // receiver's reasons.
  EXPECT_TRUE(receiver.rejected().empty())
      << testing::PrintToString(receiver.rejected());
  ASSERT_EQ(records.size(), 13u);
  // Sends may overtake each other, so look events up by name.
  std::multimap<std::string, Json::Value> byName;
  for (const Json::Value& record : records) {
    EXPECT_EQ(record["#app_id"].asString(),
              profile::kAnalyticsAppIdProduction.str());
    EXPECT_EQ(test::propertiesOf(record)["product_id"].asString(), "korvel");
    byName.emplace(test::eventOf(record)["#event_name"].asString(),
                   test::propertiesOf(record));
  }
  // For an event sent exactly once. When it is missing the expectation fails and a null value
  // comes back, so the remaining checks still run.
  auto one = [&](const std::string& name) {
    EXPECT_EQ(byName.count(name), 1u) << name;
    auto found = byName.find(name);
    return found == byName.end() ? Json::Value() : found->second;
  };
  // For events sent several times; their order is that of arrival, so the callers gather them into
  // a set or map before comparing.
  auto all = [&](const std::string& name) {
    std::vector<Json::Value> found;
    for (auto range = byName.equal_range(name); range.first != range.second;
         ++range.first)
      found.push_back(range.first->second);
    return found;
  };

  one("installer_start");
  one("installer_install_click");
  const auto milestones = all("installer_progress");
  ASSERT_EQ(milestones.size(), 2u);
  std::set<int> reached;
  for (const Json::Value& properties : milestones) {
    reached.insert(properties["progress_milestone"].asInt());
    EXPECT_TRUE(properties["elapsed_ms"].isIntegral());
  }
  EXPECT_EQ(reached, (std::set<int>{10, 20}));
  const auto failedDownloads = all("installer_download_fail");
  ASSERT_EQ(failedDownloads.size(), 2u);
  std::map<std::string, std::string> sourcesOf;
  for (const Json::Value& properties : failedDownloads)
    sourcesOf[properties.get("file_name", "<none>").asString()] =
        properties.get("sources", "<none>").asString();
  // The sources tried travel in order; none is left out of the event.
  EXPECT_EQ(
      sourcesOf,
      (std::map<std::string, std::string>{
          {"a.dll.7z", "source folder,http://a.example,http://b.example:8080"},
          {"<none>", "<none>"}}));
  const Json::Value times = one("installer_deploy_times");
  EXPECT_EQ(times["download_time_ms"].asInt(), 1234);
  EXPECT_EQ(times["extract_time_ms"].asInt(), 56);
  EXPECT_EQ(times["md5_time_ms"].asInt(), 7);
  // The reason of a refused manifest travels only when there is one.
  std::map<std::string, std::pair<bool, std::string>> failures;
  // Keyed by the error text, which carries the code, so each of the four failures keeps an entry
  // of its own.
  for (const Json::Value& properties : all("installer_fail"))
    failures[properties["error_text"].asString()] = {
        properties["network_error"].asBool(),
        properties.get("trust_failure", "<none>").asString()};
  EXPECT_EQ(failures,
            (std::map<std::string, std::pair<bool, std::string>>{
                {"install failed err:6", {true, "<none>"}},
                {"install failed err:3", {false, "<none>"}},
                {"install failed err:9", {false, "bad signature"}},
                {"install failed err:10 cancelled", {false, "<none>"}}}));
  EXPECT_EQ(one("installer_finish")["percent"].asInt(), 50);
  const Json::Value close = one("installer_window_close");
  EXPECT_EQ(close["last_action"].asInt(), 9);
  EXPECT_EQ(close["percent"].asInt(), 37);
}

}  // namespace
}  // namespace korvel
