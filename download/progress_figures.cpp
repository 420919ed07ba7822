#include "download/progress_figures.h"

#include <algorithm>
#include <cmath>

namespace korvel {

void ProgressFigures::addSample(uint32_t tickMs,
                                int64_t arrivedBytes,
                                int64_t completeBytes,
                                int64_t totalBytes) {
  if (!started_) {
    started_ = true;
  } else {
    // The tick count wraps after 49.7 days; the difference does not.
    clockMs_ += static_cast<uint32_t>(tickMs - lastTick_);
  }
  lastTick_ = tickMs;

  total_ = std::max<int64_t>(totalBytes, 0);
  complete_ = std::max<int64_t>(completeBytes, 0);
  done_ = std::min(std::max({arrivedBytes, completeBytes, int64_t{0}}), total_);

  // Counters that went back belong to another run: its samples say nothing
  // of this one.
  if (!samples_.empty() && arrivedBytes < samples_.back().bytes)
    samples_.clear();
  if (!samples_.empty() && samples_.back().timeMs == clockMs_)
    samples_.back().bytes = arrivedBytes;
  else
    samples_.push_back(Sample{clockMs_, arrivedBytes});
  // The oldest sample kept is the last one at or before the window's
  // start, so that the window spans all of it once there is that much.
  while (samples_.size() >= 2 && samples_[1].timeMs <= clockMs_ - kWindowMs)
    samples_.pop_front();
}

double ProgressFigures::bytesPerSecond() const {
  if (samples_.size() < 2)
    return -1;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  const int64_t span = last.timeMs - first.timeMs;
  if (span < kSliceMs)
    return -1;
  return static_cast<double>(last.bytes - first.bytes) * 1000.0 /
         static_cast<double>(span);
}

int64_t ProgressFigures::secondsLeft() const {
  if (finishing())
    return -1;
  const double speed = bytesPerSecond();
  if (speed <= 0)
    return -1;
  if (samples_.back().timeMs - samples_.front().timeMs < kSteadyAfterMs)
    return -1;
  // Each whole slice of the window must have run at about the window's
  // speed; the part after the last whole slice is too short to judge.
  const Sample* start = &samples_.front();
  for (const Sample& sample : samples_) {
    const int64_t span = sample.timeMs - start->timeMs;
    if (span < kSliceMs)
      continue;
    const double rate = static_cast<double>(sample.bytes - start->bytes) *
                        1000.0 / static_cast<double>(span);
    if (std::fabs(rate - speed) > kMaxSwing * speed)
      return -1;
    start = &sample;
  }
  const int64_t remaining = total_ - done_;
  if (remaining <= 0)
    return -1;
  return static_cast<int64_t>(
      std::ceil(static_cast<double>(remaining) / speed));
}

}  // namespace korvel
