// What the progress display tells beside the percentage, worked out from
// samples of the download counters: the bytes done and the total, the speed
// over the last few seconds, the time left once that speed is steady, and
// whether the download is over and only the unpacking is left.
//
// The speed is a moving window of about five seconds of samples of the
// bytes that arrived. The time left is given only after a few seconds of
// samples, and only while the speed stays within a set fraction of itself
// from one second of the window to the next, so that a bursty or stalling
// link shows no figure that jumps about. The figures hold no clock of their
// own: each sample brings the tick count it was taken at (milliseconds,
// 32 bits, wrapping), so a test can feed them a fake clock.
//
// Not thread-safe: one owner feeds and reads it (the wizard's timer).

#ifndef DOWNLOAD_PROGRESS_FIGURES_H_
#define DOWNLOAD_PROGRESS_FIGURES_H_

#include <cstdint>
#include <deque>

namespace korvel {

class ProgressFigures {
 public:
  // The speed is taken over about this much of the latest samples.
  static constexpr int64_t kWindowMs = 5000;
  // The window is cut into slices of about this length to see whether the
  // speed holds.
  static constexpr int64_t kSliceMs = 1000;
  // The time left shows only once the samples span this much...
  static constexpr int64_t kSteadyAfterMs = 3000;
  // ...and while no slice's speed is further from the window's than this
  // fraction of it.
  static constexpr double kMaxSwing = 0.5;

  // One sample of the counters at `tickMs`: the bytes of packages that have
  // arrived so far (as they arrive), the bytes of packages that are
  // complete, and the total of all packages (0 while it is not known).
  // Samples come in time order; one at the same tick as the last replaces
  // it, and one whose counters went back starts the window afresh.
  void addSample(uint32_t tickMs,
                 int64_t arrivedBytes,
                 int64_t completeBytes,
                 int64_t totalBytes);

  // Bytes done for the display: what arrived, at least what is complete,
  // at most the total (a transfer that starts over counts its bytes again).
  int64_t doneBytes() const { return done_; }
  int64_t totalBytes() const { return total_; }

  // Every package is complete: what is left is unpacking and checking.
  bool finishing() const { return total_ > 0 && complete_ >= total_; }

  // Bytes per second over the window; -1 while the samples span less than
  // a slice.
  double bytesPerSecond() const;

  // Seconds left at that speed (rounded up), once the speed is steady; -1
  // while it is not, when nothing moves, and once the download is over.
  int64_t secondsLeft() const;

 private:
  struct Sample {
    int64_t timeMs;  // since the first sample
    int64_t bytes;   // arrived
  };

  std::deque<Sample> samples_;
  bool started_ = false;
  uint32_t lastTick_ = 0;
  int64_t clockMs_ = 0;
  int64_t done_ = 0;
  int64_t complete_ = 0;
  int64_t total_ = 0;
};

}  // namespace korvel

#endif  // DOWNLOAD_PROGRESS_FIGURES_H_
