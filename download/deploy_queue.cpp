#include "download/deploy_queue.h"

#include <unordered_map>

namespace korvel {

void DeployQueue::reset(const std::vector<uint64_t>& sizes,
                        const std::vector<std::string>& targets) {
  std::lock_guard<std::mutex> guard(lock_);
  sizes_ = sizes;
  states_.assign(sizes.size(), State::kPending);
  sameTargetBefore_.assign(sizes.size(), kNone);
  sameTargetAfter_.assign(sizes.size(), kNone);
  std::unordered_map<std::string, size_t> last;
  for (size_t i = 0; i < targets.size() && i < sizes.size(); ++i) {
    auto found = last.find(targets[i]);
    if (found != last.end()) {
      sameTargetBefore_[i] = found->second;
      sameTargetAfter_[found->second] = i;
      found->second = i;
    } else {
      last.emplace(targets[i], i);
    }
  }
  ready_ =
      std::priority_queue<size_t, std::vector<size_t>, Larger>(Larger{&sizes_});
  open_ = false;
  closed_ = false;
  stopped_ = false;
}

void DeployQueue::queueIfFree(size_t index) {
  const size_t before = sameTargetBefore_[index];
  if (before == kNone || states_[before] == State::kCommitted)
    ready_.push(index);
}

void DeployQueue::arrived(size_t index, bool ready) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (index >= states_.size() || states_[index] != State::kPending)
      return;
    states_[index] = ready ? State::kReady : State::kFailed;
    if (ready)
      queueIfFree(index);
  }
  changed_.notify_all();
}

void DeployQueue::open() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
  }
  changed_.notify_all();
}

size_t DeployQueue::takeNext() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    if (closed_ || stopped_)
      return kNone;
    // An item the committer took itself may still be in the heap.
    while (open_ && !ready_.empty() && states_[ready_.top()] != State::kReady)
      ready_.pop();
    if (open_ && !ready_.empty()) {
      const size_t index = ready_.top();
      ready_.pop();
      states_[index] = State::kTaken;
      return index;
    }
    changed_.wait(guard);
  }
}

void DeployQueue::prepared(size_t index) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    states_[index] = State::kPrepared;
  }
  changed_.notify_all();
}

DeployQueue::Turn DeployQueue::waitForTurn(size_t index, bool takeIfReady) {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    if (stopped_)
      return Turn::kStopped;
    switch (states_[index]) {
      case State::kFailed:
        return Turn::kFailed;
      case State::kPrepared:
        return Turn::kPrepared;
      case State::kReady:
        // Every item before this one is committed, so its target is free.
        if (takeIfReady) {
          states_[index] = State::kTaken;
          return Turn::kTake;
        }
        break;
      default:
        break;
    }
    changed_.wait(guard);
  }
}

void DeployQueue::committed(size_t index) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    states_[index] = State::kCommitted;
    const size_t after = sameTargetAfter_[index];
    if (after != kNone && states_[after] == State::kReady)
      ready_.push(after);
  }
  changed_.notify_all();
}

void DeployQueue::close() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
  }
  changed_.notify_all();
}

void DeployQueue::stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = true;
  }
  changed_.notify_all();
}

}  // namespace korvel
