#include "telemetry/wait_budget.h"

namespace korvel {

WaitBudget::Clock::time_point WaitBudget::begin(Clock::time_point now) {
  if (waits_++ == 0)
    since_ = now;
  return now + left(now);
}

void WaitBudget::end(Clock::time_point now) {
  if (waits_ <= 0)
    return;
  if (--waits_ == 0)
    used_ += std::max(now - since_, Clock::duration::zero());
}

WaitBudget::Clock::duration WaitBudget::left(Clock::time_point now) const {
  Clock::duration used = used_;
  if (waits_ > 0)
    used += std::max(now - since_, Clock::duration::zero());
  return std::max(total_ - used, Clock::duration::zero());
}

std::chrono::milliseconds WaitBudget::remaining(Clock::time_point now) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(left(now));
}

}  // namespace korvel
