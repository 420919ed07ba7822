#include "common/cancellation.h"

#include <utility>

namespace korvel {

Cancellation::Subscription::Subscription(Subscription&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      id_(std::exchange(other.id_, 0)) {}

Cancellation::Subscription& Cancellation::Subscription::operator=(
    Subscription&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Cancellation::Subscription::~Subscription() {
  release();
}

void Cancellation::Subscription::release() {
  if (owner_ != nullptr)
    owner_->unsubscribe(id_);
  owner_ = nullptr;
  id_ = 0;
}

void Cancellation::cancel() {
  std::map<uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (cancelled_.load(std::memory_order_relaxed))
      return;
    cancelled_.store(true, std::memory_order_release);
    runner_ = std::this_thread::get_id();
  }
  woken_.notify_all();
  // One at a time, each taken out under the lock, so that a subscription
  // that goes meanwhile either removes its callback first or waits for it.
  for (;;) {
    std::function<void()> callback;
    {
      std::lock_guard<std::mutex> guard(lock_);
      running_ = 0;
      woken_.notify_all();
      if (callbacks_.empty())
        break;
      auto first = callbacks_.begin();
      running_ = first->first;
      callback = std::move(first->second);
      callbacks_.erase(first);
    }
    callback();
  }
  std::lock_guard<std::mutex> guard(lock_);
  runner_ = std::thread::id();
}

bool Cancellation::waitFor(std::chrono::milliseconds time) const {
  std::unique_lock<std::mutex> guard(lock_);
  return woken_.wait_for(guard, time, [this] { return cancelled(); });
}

Cancellation::Subscription Cancellation::onCancel(
    std::function<void()> callback) const {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!cancelled_.load(std::memory_order_relaxed)) {
      const uint64_t id = nextId_++;
      callbacks_.emplace(id, std::move(callback));
      return Subscription(this, id);
    }
  }
  callback();
  return Subscription();
}

void Cancellation::unsubscribe(uint64_t id) const {
  std::unique_lock<std::mutex> guard(lock_);
  if (callbacks_.erase(id) > 0)
    return;
  // Running now on another thread: wait until it has returned. On the
  // cancelling thread itself (a callback that drops its own subscription)
  // there is nothing to wait for.
  if (runner_ == std::this_thread::get_id())
    return;
  woken_.wait(guard, [this, id] { return running_ != id; });
}

bool waitUnlessCancelled(const Cancellation* cancel,
                         std::chrono::milliseconds time) {
  if (cancel != nullptr)
    return cancel->waitFor(time);
  std::this_thread::sleep_for(time);
  return false;
}

}  // namespace korvel
