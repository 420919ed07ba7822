// The time a run may spend waiting for analytics, all its waits together:
// a waited event, the final wait for events still being sent, a send made
// on the caller's own thread. Each such wait draws on one budget; once it
// is spent, every wait returns at once, however many events are still to
// go and however slowly the receiver answers.
//
// The budget counts the run's time with at least one wait under way, so
// waits on two threads at once (the window closing while the install
// worker waits for its finish event) draw on it once, not twice. While any
// wait is under way the budget runs out at one fixed moment, which is
// therefore the deadline of every wait that is under way.
//
// Not synchronised itself: every call is made under the one lock of its
// owner (the event posting layer's), the lock that waitUntil() releases
// while it waits.

#ifndef TELEMETRY_WAIT_BUDGET_H_
#define TELEMETRY_WAIT_BUDGET_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvel {

class WaitBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit WaitBudget(std::chrono::milliseconds total) : total_(total) {}
  WaitBudget(const WaitBudget&) = delete;
  WaitBudget& operator=(const WaitBudget&) = delete;

  // Waits on `wake` (`lock` held on entry and on return, released while
  // waiting) until `done()` holds, `until` has come or the budget is spent,
  // and charges the time waited. Returns done(). Without a waiting moment
  // when `done()` already holds or the budget is spent.
  template <typename Done>
  bool waitUntil(std::condition_variable& wake,
                 std::unique_lock<std::mutex>& lock,
                 Clock::time_point until,
                 Done done) {
    if (done())
      return true;
    const Clock::time_point deadline = std::min(until, begin(Clock::now()));
    bool result = false;
    try {
      result = wake.wait_until(lock, deadline, done);
    } catch (...) {
      end(Clock::now());
      throw;
    }
    end(Clock::now());
    return result;
  }

  // The same with no limit of its own: until `done()` holds or the budget
  // is spent.
  template <typename Done>
  bool wait(std::condition_variable& wake,
            std::unique_lock<std::mutex>& lock,
            Done done) {
    return waitUntil(wake, lock, Clock::time_point::max(), done);
  }

  // The accounting under waitUntil(), for work that is a wait of its own:
  // begin() at `now` returns the moment the budget runs out (`now` when it
  // is spent); every begin() is matched by one end(), later.
  Clock::time_point begin(Clock::time_point now);
  void end(Clock::time_point now);

  // What is left at `now` in whole milliseconds, never below zero.
  std::chrono::milliseconds remaining(Clock::time_point now) const;
  bool spent(Clock::time_point now) const {
    return left(now) <= Clock::duration::zero();
  }

 private:
  Clock::duration left(Clock::time_point now) const;

  const Clock::duration total_;
  Clock::duration used_ = Clock::duration::zero();  // by waits that ended
  int waits_ = 0;                                   // under way
  Clock::time_point since_;  // the first of the waits under way began
};

}  // namespace korvel

#endif  // TELEMETRY_WAIT_BUDGET_H_
