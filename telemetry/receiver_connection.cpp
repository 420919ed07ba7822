#include "telemetry/receiver_connection.h"

namespace korvel {
namespace analytics {

namespace {

// The longest one look at the group's sockets lasts; the exchange's own
// time limit and cancel() end it sooner.
constexpr int kPollMs = 1000;

}  // namespace

ReceiverConnection::ReceiverConnection()
    : group_(platform::TransferGroup::create()),
      handle_(platform::TransferHandle::create()) {}

void ReceiverConnection::reset() {
  if (handle_)
    curl_easy_reset(handle_.get());
}

CURLcode ReceiverConnection::perform() {
  if (cancelled_.load())
    return CURLE_ABORTED_BY_CALLBACK;
  if (!usable())
    return CURLE_FAILED_INIT;
  CURLM* const group = group_.get();
  CURL* const easy = handle_.get();
  if (curl_multi_add_handle(group, easy) != CURLM_OK)
    return CURLE_FAILED_INIT;
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(group, &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    bool done = false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(group, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        done = true;
      }
    }
    if (done)
      break;
    if (running == 0) {
      // Nothing runs and nothing said it ended: not to be waited for.
      result = CURLE_FAILED_INIT;
      break;
    }
    // A cancel() after this look still ends the poll below at once: a
    // wake-up before the poll makes the next poll return.
    if (cancelled_.load()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(group, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  // A finished exchange leaves its connection in the group for the next;
  // one cut short closes it.
  curl_multi_remove_handle(group, easy);
  return result;
}

void ReceiverConnection::cancel() {
  cancelled_.store(true);
  if (group_)
    curl_multi_wakeup(group_.get());
}

}  // namespace analytics
}  // namespace korvel
