// The installer's event posting layer over the analytics client: the
// process-wide telemetry context (AppInfo), the one-time set-up, postEvent,
// which queues the event for one sending thread that completes each with
// the five common properties and sends them in the order they were posted,
// and the wait for events still being sent.
//
// Sends are strictly one at a time across the process (sendLock); however
// many events are posted, they cost one thread. Nothing here reports a
// failure to its caller.

#ifndef TELEMETRY_EVENT_POSTING_H_
#define TELEMETRY_EVENT_POSTING_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "telemetry/analytics_client.h"
#include "telemetry/properties_node.h"

namespace korvel {

// The telemetry context of the process.
struct AppInfo {
  std::string productId;         // from the installer's file name
  std::string appId;             // the analytics project chosen at set-up
  std::string installerVersion;  // "25.09.23.1"
};

// Posts events through one analytics client. The process has one
// (eventPosting()); tests make their own around their own client.
class EventPosting {
 public:
  explicit EventPosting(analytics::AnalyticsClient& client);
  // Waits, without limit, until none of this object's events is pending,
  // then ends its sending thread.
  ~EventPosting();
  EventPosting(const EventPosting&) = delete;
  EventPosting& operator=(const EventPosting&) = delete;

  AppInfo& appInfo() { return appInfo_; }
  analytics::AnalyticsClient& client() { return client_; }

  // Chooses the app id (the test project's when `testEnvironment`), fills
  // AppInfo, readies the client with the receiver URL and turns its record
  // log on. Call once, before the first event.
  void init(bool testEnvironment,
            const std::string& productId,
            const std::string& installerVersion);

  // Queues the event for the sending thread (started with the first
  // event; when no thread can be had, the caller sends it). Returns at
  // once, or with `wait`, after this event's send has ended (successfully
  // or not). Never fails towards the caller.
  void post(const std::string& eventName,
            const analytics::PropertiesNode& properties,
            bool wait);

  // Blocks until no event is pending or, when `limitMs` is above 0, until
  // at least `limitMs` milliseconds have passed. A limit of 0 or less waits
  // without limit.
  void waitForPending(int limitMs);

  // Events posted whose send has not ended yet.
  int32_t pending() const { return pendingEvents_.load(); }
  // Held while one event is completed and sent.
  std::mutex& sendLock() { return sendLock_; }

 private:
  struct EventTask;
  // The sending thread: sends queued events in order until stopping.
  void sendQueued();
  // Sends every queued event on the calling thread.
  void sendQueuedHere();
  void sendEvent(EventTask* task);
  // Marks a sent event; called under pendingLock_.
  void finishOne(EventTask* task);

  analytics::AnalyticsClient& client_;
  AppInfo appInfo_;

  // The queue, the count and the stop flag change under pendingLock_
  // (pendingEvents_ is read without it by pending()); every change of the
  // count to 0 wakes the waiters.
  std::mutex pendingLock_;
  std::deque<std::shared_ptr<EventTask>> queue_;
  std::atomic<int32_t> pendingEvents_{0};
  bool stopping_ = false;
  std::condition_variable queued_;
  std::condition_variable sentOne_;
  std::condition_variable noneLeft_;
  std::thread sender_;
  std::mutex sendLock_;
};

// The process-wide posting layer over AnalyticsClient::shared(); created on
// first use (safely from any thread) and never destroyed, so its sending
// thread may outlive main().
EventPosting& eventPosting();

// The process-wide telemetry context.
AppInfo& appInfo();

// eventPosting().init(...): called once on the UI thread during the window
// initialisation, before the first event.
void initTelemetry(bool testEnvironment,
                   const std::string& productId,
                   const std::string& installerVersion);

// eventPosting().post(...): used by the event builders.
void postEvent(const std::string& eventName,
               const analytics::PropertiesNode& properties,
               bool wait);

// eventPosting().waitForPending(...): the finish step waits with 5000.
void waitForPendingEvents(int limitMs);

}  // namespace korvel

#endif  // TELEMETRY_EVENT_POSTING_H_
