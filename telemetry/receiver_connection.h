// One sender's connection to the analytics receiver: an easy handle kept
// for every exchange of that sender, run inside a transfer group of its
// own. The group keeps the connection that an exchange leaves open, so the
// next event goes over the same connection instead of a new one; and the
// group's wait can be woken, so another thread can cut an exchange short
// (the end of the run) without waiting for its time limit.
//
// Who owns what: the sending thread makes its connection, uses it alone for
// every exchange, and destroys it when it ends. cancel() is the one call
// another thread may make, while the connection exists; the event posting
// layer makes it under its own lock, which the sending thread also holds
// while it publishes and withdraws its connection.

#ifndef TELEMETRY_RECEIVER_CONNECTION_H_
#define TELEMETRY_RECEIVER_CONNECTION_H_

#include <curl/curl.h>

#include <atomic>

#include "platform/transfer_handle.h"

namespace korvel {
namespace analytics {

class ReceiverConnection {
 public:
  // Makes the easy handle and the group (libcurl's global initialisation
  // must have run). When either cannot be had, every exchange fails.
  ReceiverConnection();
  ReceiverConnection(const ReceiverConnection&) = delete;
  ReceiverConnection& operator=(const ReceiverConnection&) = delete;

  // False when the handles could not be made.
  bool usable() const { return handle_ && group_; }

  // The easy handle, to set an exchange's options on. Its options are reset
  // to libcurl's defaults at the start of each exchange (reset()); its
  // connection stays.
  platform::TransferHandle& handle() { return handle_; }
  void reset();

  // Runs one exchange with the options set on handle(): the transfer's own
  // result, CURLE_FAILED_INIT when the handles could not be made or the
  // group refused the handle, or CURLE_ABORTED_BY_CALLBACK when cancel()
  // cut it short (or came before it).
  CURLcode perform();

  // From any thread: cuts the exchange under way at once, and every later
  // one fails without starting.
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

 private:
  platform::TransferGroup group_;
  platform::TransferHandle handle_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace analytics
}  // namespace korvel

#endif  // TELEMETRY_RECEIVER_CONNECTION_H_
