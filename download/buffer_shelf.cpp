#include "download/buffer_shelf.h"

#include <algorithm>

namespace korvel {

bool BufferShelf::lend(std::vector<uint8_t>& data, size_t bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  size_t best = kept_.size();
  for (size_t i = 0; i < kept_.size(); ++i) {
    const size_t capacity = kept_[i].capacity();
    if (capacity < bytes || capacity / 2 > bytes)
      continue;
    if (best == kept_.size() || capacity < kept_[best].capacity())
      best = i;
  }
  if (best == kept_.size())
    return false;
  held_ -= kept_[best].capacity();
  data.swap(kept_[best]);
  data.clear();
  kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
  return true;
}

void BufferShelf::giveBack(std::vector<uint8_t>& data) {
  std::vector<uint8_t> buffer;
  buffer.swap(data);
  if (buffer.capacity() < kSmallestKept)
    return;
  std::lock_guard<std::mutex> guard(lock_);
  if (held_ + buffer.capacity() > wanted_)
    return;  // more than is still wanted: freed as `buffer` goes
  held_ += buffer.capacity();
  buffer.clear();
  kept_.push_back(std::move(buffer));
}

void BufferShelf::setWanted(uint64_t bytes) {
  std::vector<std::vector<uint8_t>> dropped;
  {
    std::lock_guard<std::mutex> guard(lock_);
    wanted_ = bytes;
    // The largest go first: they are the least likely to fit what is left.
    std::sort(kept_.begin(), kept_.end(),
              [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
                return a.capacity() < b.capacity();
              });
    while (held_ > wanted_ && !kept_.empty()) {
      held_ -= kept_.back().capacity();
      dropped.push_back(std::move(kept_.back()));
      kept_.pop_back();
    }
  }
  // `dropped` frees its buffers here, outside the lock.
}

uint64_t BufferShelf::heldBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return held_;
}

}  // namespace korvel
