// Records the waits between transfer attempts instead of sleeping them, for
// as long as the object lives, so tests assert how often and how long the
// client waited rather than how long they took on a busy machine.

#ifndef TESTS_SUPPORT_RETRY_WAITS_H_
#define TESTS_SUPPORT_RETRY_WAITS_H_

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
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    waits_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<long long> waits_;
};

}  // namespace test_support
}  // namespace korvel

#endif  // TESTS_SUPPORT_RETRY_WAITS_H_
