// Records the waits between transfer attempts instead of sleeping them, for
// as long as the object lives, so tests assert how often and how long the
// client waited rather than how long they took on a busy machine. Each wait
// is recorded as it would have been slept, its random spread included.

#ifndef TESTS_SUPPORT_RETRY_WAITS_H_
#define TESTS_SUPPORT_RETRY_WAITS_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "download/http_client.h"

namespace korvel {
namespace test_support {

class RecordedRetryWaits {
 public:
  RecordedRetryWaits() {
    CHttpClient::setRetryWait([this](std::chrono::milliseconds wait) {
      std::lock_guard<std::mutex> lock(mutex_);
      waits_.push_back(wait.count());
    });
  }
  ~RecordedRetryWaits() { CHttpClient::setRetryWait(nullptr); }
  RecordedRetryWaits(const RecordedRetryWaits&) = delete;
  RecordedRetryWaits& operator=(const RecordedRetryWaits&) = delete;

  // The waits so far, in milliseconds, in the order they were asked for.
  std::vector<long long> waits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waits_;
  }
  // Whether the waits so far are the `planned` ones, one for one, each as
  // the client spreads it: up to a tenth more at random (at least 1 ms),
  // and never past the 60 s that bound a server's Retry-After.
  ::testing::AssertionResult waitedFor(
      const std::vector<long long>& planned) const {
    const std::vector<long long> spent = waits();
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    bool same = spent.size() == planned.size();
    for (size_t i = 0; same && i < spent.size(); ++i) {
      const long long most =
          std::min(planned[i] + std::max(planned[i] / 10, 1LL), kLongestWait);
      same = spent[i] >= planned[i] && spent[i] <= most;
    }
    if (same)
      return result;
    result = ::testing::AssertionFailure() << "waited";
    for (long long wait : spent)
      result << " " << wait;
    result << " ms, planned";
    for (long long wait : planned)
      result << " " << wait;
    return result << " ms";
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    waits_.clear();
  }

 private:
  static constexpr long long kLongestWait = 60000;

  mutable std::mutex mutex_;
  std::vector<long long> waits_;
};

}  // namespace test_support
}  // namespace korvel

#endif  // TESTS_SUPPORT_RETRY_WAITS_H_
