// The progress display's figures from samples on a fake clock, one every
// 100 ms as the wizard's timer takes them.

#include "download/progress_figures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace korvel {
namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kTickMs = 100;

struct Expected {
  int64_t done;
  double speed;  // bytes per second, -1 for none
  int64_t secondsLeft;
  bool finishing;
};

// Feeds one sample per tick from `startTick` for `durationMs`, the bytes
// that arrived by each moment given by `arrived`.
void feed(ProgressFigures& figures,
          uint32_t startTick,
          int64_t durationMs,
          const std::function<int64_t(int64_t ms)>& arrived,
          int64_t total,
          int64_t completeAtEnd = 0) {
  for (int64_t ms = 0; ms <= durationMs; ms += kTickMs) {
    const int64_t bytes = arrived(ms);
    const int64_t complete = ms == durationMs ? completeAtEnd : 0;
    figures.addSample(startTick + static_cast<uint32_t>(ms), bytes, complete,
                      total);
  }
}

void expectFigures(const ProgressFigures& figures, const Expected& expected) {
  EXPECT_EQ(figures.doneBytes(), expected.done);
  if (expected.speed < 0)
    EXPECT_LT(figures.bytesPerSecond(), 0);
  else
    EXPECT_NEAR(figures.bytesPerSecond(), expected.speed,
                expected.speed * 0.02 + 1);
  EXPECT_EQ(figures.secondsLeft(), expected.secondsLeft);
  EXPECT_EQ(figures.finishing(), expected.finishing);
}

TEST(ProgressFiguresTest, SpeedAndTimeLeftFollowTheLink) {
  const int64_t total = 10 * kMiB;
  // 1 MiB/s, a little at every tick.
  auto steady = [](int64_t ms) { return ms * kMiB / 1000; };
  const struct {
    const char* name;
    uint32_t startTick;
    int64_t durationMs;
    std::function<int64_t(int64_t)> arrived;
    int64_t completeAtEnd;
    Expected expected;
  } cases[] = {
      {"the first second: sizes only",
       0,
       900,
       steady,
       0,
       {900 * kMiB / 1000, -1, -1, false}},
      {"two seconds: a speed, too early for the time left",
       0,
       2000,
       steady,
       0,
       {2 * kMiB, kMiB, -1, false}},
      {"steady for four seconds",
       0,
       4000,
       steady,
       0,
       {4 * kMiB, kMiB, 6, false}},
      {"steady across the tick count's wrap",
       0xFFFFFF00u,
       4000,
       steady,
       0,
       {4 * kMiB, kMiB, 6, false}},
      // A slow link delivers 16 KiB blocks, two or three a second: the
      // seconds differ by a block, which is not a swing.
      {"a slow link in blocks",
       0,
       6000,
       [](int64_t ms) { return ms * 40000 / 1000 / 16384 * 16384; },
       0,
       {229376, 39321.6, 261, false}},
      // Two seconds at 2 MiB/s, two seconds of nothing, and again: the
      // average is shown, but no time left.
      {"bursty",
       0,
       8000,
       [](int64_t ms) {
         const int64_t period = ms / 4000;
         const int64_t within = std::min<int64_t>(ms % 4000, 2000);
         return period * 4 * kMiB + within * 2 * kMiB / 1000;
       },
       0,
       {8 * kMiB, 4 * kMiB / 5, -1, false}},
      // Three seconds at 1 MiB/s, then nothing for six: the window holds
      // only the stall.
      {"stalled",
       0,
       9000,
       [](int64_t ms) { return std::min<int64_t>(ms, 3000) * kMiB / 1000; },
       0,
       {3 * kMiB, 0, -1, false}},
      // The stall's first seconds: the window still has bytes, but swings.
      {"stalling",
       0,
       5000,
       [](int64_t ms) { return std::min<int64_t>(ms, 3000) * kMiB / 1000; },
       0,
       {3 * kMiB, 3 * kMiB / 5, -1, false}},
      {"finished: every package complete",
       0,
       4000,
       [total](int64_t ms) { return ms < 4000 ? ms * kMiB / 1000 : total; },
       total,
       {total, 2.5 * kMiB, -1, true}},
      // A transfer that started over counts its bytes again; the display
      // never passes the total.
      {"more arrived than the total",
       0,
       4000,
       [total](int64_t ms) { return total + ms * kMiB / 1000; },
       0,
       {total, kMiB, -1, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressFigures figures;
    feed(figures, c.startTick, c.durationMs, c.arrived, total, c.completeAtEnd);
    expectFigures(figures, c.expected);
  }
}

TEST(ProgressFiguresTest, UnknownTotalAndCountersThatGoBack) {
  ProgressFigures figures;
  // Before the manifest is read nothing is known.
  figures.addSample(0, 0, 0, 0);
  EXPECT_EQ(figures.doneBytes(), 0);
  EXPECT_EQ(figures.totalBytes(), 0);
  EXPECT_FALSE(figures.finishing());
  // Counters that go back (another run) start the window afresh.
  feed(
      figures, 0, 4000, [](int64_t ms) { return ms * kMiB / 1000; }, 10 * kMiB);
  ASSERT_EQ(figures.secondsLeft(), 6);
  figures.addSample(4100, 1000, 0, 10 * kMiB);
  EXPECT_EQ(figures.doneBytes(), 1000);
  EXPECT_LT(figures.bytesPerSecond(), 0);
  EXPECT_EQ(figures.secondsLeft(), -1);
  // A sample at the same tick replaces the last one.
  figures.addSample(5100, 2000, 0, 10 * kMiB);
  figures.addSample(5100, 3000, 0, 10 * kMiB);
  EXPECT_NEAR(figures.bytesPerSecond(), 2000, 1);
}

}  // namespace
}  // namespace korvel
