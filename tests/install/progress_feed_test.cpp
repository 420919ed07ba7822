#include "install/progress_feed.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/bounded_output.h"
#include "platform/pipe_reader.h"
#include "platform_test_support.h"

namespace korvel {
namespace {

using Clock = std::chrono::steady_clock;

TEST(RateMeterTest, MeasuresGrowthOverItsWindow) {
  const struct {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> samples;  // ms, count
    int64_t perSecond;
  } cases[] = {
      {"no samples", {}, 0},
      {"one sample", {{0, 5000}}, 0},
      {"steady", {{0, 0}, {1000, 1000}, {2000, 3000}}, 1500},
      // A first jump is taken over a second, not over its 100 ms.
      {"first jump", {{0, 0}, {100, 5000}}, 5000},
      // Only the last 5 s count (from the last sample before them): the
      // fast start has left the window.
      {"window",
       {{0, 0}, {1000, 100000}, {2000, 100000}, {7000, 100000}, {8000, 106000}},
       1000},
      {"a count that falls", {{0, 100}, {1000, 50}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RateMeter meter(5000);
    for (const auto& sample : c.samples)
      meter.add(sample.first, sample.second);
    EXPECT_EQ(meter.perSecond(), c.perSecond);
  }
}

// Figures a test sets while the feed's thread reads them.
class FakeInstall {
 public:
  void set(const ProgressReading& figures) {
    std::lock_guard<std::mutex> guard(lock_);
    figures_ = figures;
  }
  // Every reading sees bytes done one more than the last: figures that
  // change all the time.
  void keepChanging() {
    std::lock_guard<std::mutex> guard(lock_);
    changing_ = true;
  }
  ProgressReading read() {
    std::lock_guard<std::mutex> guard(lock_);
    if (changing_)
      ++figures_.bytesDone;
    return figures_;
  }

 private:
  std::mutex lock_;
  ProgressReading figures_;
  bool changing_ = false;
};

ProgressReading figures(ProgressPhase phase,
                        int64_t bytesDone,
                        int64_t filesDone = 0) {
  ProgressReading f;
  f.phase = phase;
  f.bytesDone = bytesDone;
  f.bytesTotal = 1000000;
  f.filesDone = filesDone;
  f.filesTotal = 4;
  return f;
}

class ProgressFeedTest : public ::testing::Test {
 protected:
  ProgressFeedTest() {
    timing_.sampleMs = 10;
    timing_.lineMs = 100;
    timing_.writeLimitMs = 200;
  }

  std::unique_ptr<ProgressFeed> feedInto(const std::string& path) {
    platform::BoundedOutput output;
    std::string reason;
    EXPECT_TRUE(output.open(path, &reason)) << reason;
    return std::make_unique<ProgressFeed>(std::move(output), path, timing_);
  }

  std::unique_ptr<ProgressFeed> startedFeed() {
    auto feed = feedInto(file_);
    feed->start([this] { return install_.read(); });
    return feed;
  }

  // The file's lines, parsed.
  std::vector<Json::Value> lines() const {
    std::vector<Json::Value> parsed;
    std::istringstream in(test::readFileBytes(file_));
    std::string line;
    while (std::getline(in, line)) {
      Json::Value value;
      std::istringstream text(line);
      std::string error;
      EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &value,
                                        &error))
          << line;
      parsed.push_back(value);
    }
    return parsed;
  }

  static void waitMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  test::TempDir dir_{"korvel-feed"};
  const std::string file_ = dir_.file("feed.jsonl");
  ProgressFeed::Timing timing_;
  FakeInstall install_;
};

TEST_F(ProgressFeedTest, WhatWasShownNeverGoesBack) {
  install_.set(figures(ProgressPhase::kDownload, 600, 2));
  auto feed = startedFeed();
  waitMs(150);
  // A package fetched again no longer counts; the phase cannot go back.
  install_.set(figures(ProgressPhase::kManifest, 300, 1));
  waitMs(150);
  install_.set(figures(ProgressPhase::kDownload, 900, 3));
  waitMs(150);
  feed->finish(0);
  int64_t bytes = 0;
  int64_t files = 0;
  const std::vector<Json::Value> got = lines();
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0]["phase"], "manifest");
  for (size_t i = 1; i < got.size(); ++i) {
    const Json::Value& line = got[i];
    EXPECT_GE(line["bytes_done"].asInt64(), bytes) << line;
    EXPECT_GE(line["files_done"].asInt64(), files) << line;
    EXPECT_NE(line["phase"], "manifest") << line;
    bytes = line["bytes_done"].asInt64();
    files = line["files_done"].asInt64();
  }
  EXPECT_EQ(got.back()["bytes_done"], 900);
}

// However quickly the phases pass, each one reached has its line, in
// order, and the last line is the end's.
TEST_F(ProgressFeedTest, EveryPhaseReachedHasItsLine) {
  auto feed = startedFeed();
  waitMs(50);
  install_.set(figures(ProgressPhase::kFinish, 1000000, 4));
  waitMs(50);
  feed->finish(0);
  std::vector<std::string> phases;
  for (const Json::Value& line : lines())
    phases.push_back(line["phase"].asString());
  EXPECT_EQ(phases, (std::vector<std::string>{"manifest", "download", "install",
                                              "finish", "done"}));
}

TEST_F(ProgressFeedTest, WithinAPhaseLinesComeOnlyWhenFiguresChangeAndSeldom) {
  install_.set(figures(ProgressPhase::kDownload, 0));
  auto feed = startedFeed();
  // Unchanged figures: nothing after the phase's first lines.
  waitMs(300);
  const size_t steady = lines().size();
  EXPECT_EQ(steady, 2u);  // manifest, download
  install_.keepChanging();
  waitMs(650);
  feed->finish(0);
  const std::vector<Json::Value> got = lines();
  ASSERT_GT(got.size(), steady + 2);
  // One line per 100 ms at most, however often the figures change.
  EXPECT_LE(got.size(), steady + 8 + 1);
  for (size_t i = steady; i + 1 < got.size(); ++i) {
    EXPECT_GE(
        got[i]["elapsed_ms"].asInt64() - got[i - 1]["elapsed_ms"].asInt64(),
        100)
        << got[i];
  }
}

TEST_F(ProgressFeedTest, TheLastLineCarriesTheExitCodeAndItsName) {
  install_.set(figures(ProgressPhase::kInstall, 700000, 3));
  auto feed = startedFeed();
  waitMs(50);
  feed->finish(2);
  feed->finish(0);  // only the first ending counts
  const std::vector<Json::Value> got = lines();
  ASSERT_FALSE(got.empty());
  const Json::Value& last = got.back();
  EXPECT_EQ(last["phase"], "done");
  EXPECT_EQ(last["exit_code"], 2);
  EXPECT_EQ(last["exit_name"], "incomplete_install");
  EXPECT_EQ(last["bytes_done"], 700000);
  EXPECT_EQ(last["files_done"], 3);
  EXPECT_EQ(last["files_total"], 4);
  for (size_t i = 0; i + 1 < got.size(); ++i)
    EXPECT_FALSE(got[i].isMember("exit_code")) << got[i];
}

// A run that ends before its install began (a second copy) writes the end
// alone.
TEST_F(ProgressFeedTest, AFeedNeverStartedWritesItsLastLineOnly) {
  auto feed = feedInto(file_);
  feed->finish(5);
  const std::vector<Json::Value> got = lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["phase"], "done");
  EXPECT_EQ(got[0]["exit_code"], 5);
  EXPECT_EQ(got[0]["exit_name"], "another_copy_running");
  EXPECT_EQ(got[0]["bytes_total"], 0);
}

// A reader that takes nothing fills its pipe; from then on no line waits
// longer than the write limit, and the end comes in time.
TEST_F(ProgressFeedTest, AReaderThatTakesNothingNeverHoldsTheEnd) {
  timing_.lineMs = 1;
  platform::PipeReader reader;
  const std::string pipe =
      platform::pipePath(dir_.path(), test::uniqueName("korvel-feed"));
  ASSERT_TRUE(reader.create(pipe, 4096));
  auto feed = feedInto(pipe);
  install_.set(figures(ProgressPhase::kDownload, 0));
  install_.keepChanging();
  feed->start([this] { return install_.read(); });
  // Lines of about 150 bytes every 10 ms fill a few kilobytes of pipe in a
  // second or two.
  waitMs(3000);
  const Clock::time_point start = Clock::now();
  feed->finish(0);
  EXPECT_LT(Clock::now() - start,
            std::chrono::milliseconds(2 * timing_.writeLimitMs + 500));
}

}  // namespace
}  // namespace korvel
