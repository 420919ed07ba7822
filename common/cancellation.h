// The one stop of an installer run. The install session owns one; every
// part of the run that waits or transfers is given it: the transfers (a
// transfer in flight is cut, one not started yet never starts), the waits
// between their attempts, the download pool (no file or range starts
// after it), the deployment (no package starts, none is committed), the
// download manager's waits and the install worker. A stop comes once and
// is never taken back.
//
// Two ways to be woken by it: waitFor(), a wait that returns as soon as the
// stop comes; and onCancel(), a callback that a wait of its own (a
// condition variable under another lock, libcurl's poll) registers to be
// woken with. Callbacks run on the thread that calls cancel(), after the
// flag is set and with no lock of this object held, so a callback may take
// its own lock; they must be short and must not wait.
//
// Any thread. The object must outlive every wait and subscription on it.

#ifndef COMMON_CANCELLATION_H_
#define COMMON_CANCELLATION_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace korvel {

class Cancellation {
 public:
  // A callback registered with onCancel(); it stays registered while this
  // object lives. Move-only.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    // Unregisters the callback; when cancel() is running it on another
    // thread right now, waits until it has returned, so that nothing the
    // callback uses is gone under it.
    ~Subscription();

   private:
    friend class Cancellation;
    Subscription(const Cancellation* owner, uint64_t id)
        : owner_(owner), id_(id) {}
    void release();

    const Cancellation* owner_ = nullptr;
    uint64_t id_ = 0;
  };

  Cancellation() = default;
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  // Stops the run: sets the flag, wakes every waitFor() and runs every
  // registered callback once. Later calls do nothing.
  void cancel();

  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Waits `time`, or less when the stop comes meanwhile. True when the run
  // is stopped (at once when it was already).
  bool waitFor(std::chrono::milliseconds time) const;

  // Registers `callback` to run when the stop comes; runs it at once, on
  // this thread, when it came already (the subscription is then empty).
  [[nodiscard]] Subscription onCancel(std::function<void()> callback) const;

 private:
  void unsubscribe(uint64_t id) const;

  std::atomic<bool> cancelled_{false};
  mutable std::mutex lock_;
  mutable std::condition_variable woken_;
  // Under lock_: the callbacks not run yet, and while cancel() runs them,
  // the thread that does and the one it runs now (0: none).
  mutable std::map<uint64_t, std::function<void()>> callbacks_;
  mutable uint64_t nextId_ = 1;
  mutable uint64_t running_ = 0;
  mutable std::thread::id runner_;
};

// The wait of `time` that `cancel` (may be null: a plain sleep) cuts short.
// True when the run is stopped.
bool waitUnlessCancelled(const Cancellation* cancel,
                         std::chrono::milliseconds time);

// Whether `cancel` (may be null) has come.
inline bool isCancelled(const Cancellation* cancel) {
  return cancel != nullptr && cancel->cancelled();
}

}  // namespace korvel

#endif  // COMMON_CANCELLATION_H_
