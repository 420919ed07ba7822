// Measures how long a stage of a run takes (the download, one unpacking, one
// digest), for the stage times that the log and the timings event carry. It
// reads the steady clock, so a change of the wall clock during the run does
// not count.

#ifndef DOWNLOAD_STAGE_TIMER_H_
#define DOWNLOAD_STAGE_TIMER_H_

#include <chrono>

namespace korvel {

class StageTimer {
 public:
  // Starts timing now.
  StageTimer() : start_(Clock::now()) {}

  // Whole milliseconds since the timer was made; never fails.
  int elapsedMs() const {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                              start_)
            .count());
  }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point start_;
};

}  // namespace korvel

#endif  // DOWNLOAD_STAGE_TIMER_H_
