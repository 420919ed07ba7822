// The installer's event posting layer over the analytics client: the
// process-wide telemetry context (AppInfo), the one-time set-up, postEvent,
// which queues the event for one sending thread that completes each with
// the five common properties and sends them in the order they were posted,
// over one connection that stays open from event to event, and the wait for
// events still being sent.
//
// Sends are strictly one at a time across the process (sendLock); however
// many events are posted, they cost one thread and, while the receiver
// keeps it open, one connection. A run never waits for analytics longer
// than kPendingEventsLimitMs in all: every wait (a waited event, the final
// wait) draws on one budget of that length (wait_budget.h), and once it is
// spent they return at once. What is still unsent when the run ends is
// dropped and counted in one log line (stop()). Nothing here reports a
// failure to its caller.
//
// Who owns what: an EventPosting owns its sending thread, which it starts
// with the first event and joins in stop() (its destructor stops it too);
// the thread owns its connection, which it shows to stop() while it runs so
// that stop() can cut the exchange under way. The queue, the counts, the
// budget and the stop flag change under pendingLock_; sendLock_ is taken
// after pendingLock_ has been released, never the other way round.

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
#include "telemetry/wait_budget.h"

namespace korvel {

namespace analytics {
class ReceiverConnection;
}  // namespace analytics

// The limit of the final wait for events still being sent (the finish
// step's, a failing silent run's, the uninstaller's), and the budget of all
// of a run's waits for analytics together.
constexpr int kPendingEventsLimitMs = 5000;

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
  // `waitBudgetMs`: how long all waits for this object's events may take
  // together.
  explicit EventPosting(analytics::AnalyticsClient& client,
                        int waitBudgetMs = kPendingEventsLimitMs);
  // stop().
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
  // event; when no thread can be had, the caller sends it, within what is
  // left of the wait budget, and not at all once it is spent). Returns at
  // once, or with `wait`, after this event's send has ended (successfully
  // or not), the wait budget is spent or stop() came. After stop() the
  // event is dropped. Never fails towards the caller.
  void post(const std::string& eventName,
            const analytics::PropertiesNode& properties,
            bool wait);

  // Blocks until no event is pending, the wait budget is spent, stop()
  // came or, when `limitMs` is above 0, `limitMs` milliseconds have passed.
  // A limit of 0 or less sets no limit of its own.
  void waitForPending(int limitMs);

  // Ends the sending thread: the exchange under way is cut at once, the
  // events not yet sent are dropped, and when there were any, one log line
  // says how many. Waits under way return. Later calls do nothing; events
  // posted afterwards are dropped without a count.
  void stop();

  // Events posted whose send has not ended yet (0 after stop()).
  int32_t pending() const { return pendingEvents_.load(); }
  // What is left of the wait budget, in milliseconds.
  int waitBudgetLeftMs();
  // Held while one event is completed and sent.
  std::mutex& sendLock() { return sendLock_; }

 private:
  struct EventTask;
  // Starts the sending thread unless it runs or stop() came; under
  // pendingLock_. False when no thread can be had.
  bool startSender();
  // The sending thread: sends queued events in order over its one
  // connection until stop().
  void sendQueued();
  // Sends queued events on the calling thread while the wait budget lasts.
  void sendQueuedHere();
  void sendEvent(EventTask* task,
                 analytics::ReceiverConnection& connection,
                 int limitMs);
  // Marks a sent event; called under pendingLock_.
  void finishOne(EventTask* task);

  analytics::AnalyticsClient& client_;
  AppInfo appInfo_;

  // Under pendingLock_: the queue, the count (pendingEvents_ is also read
  // without it by pending()), the budget, the sender's connection and
  // whether it is sending, the stop flag. Every change of the count to 0
  // wakes the waiters, and stop() wakes them all.
  std::mutex pendingLock_;
  std::deque<std::shared_ptr<EventTask>> queue_;
  std::atomic<int32_t> pendingEvents_{0};
  WaitBudget budget_;
  analytics::ReceiverConnection* connection_ = nullptr;
  bool sending_ = false;
  bool stopping_ = false;
  std::condition_variable queued_;
  std::condition_variable sentOne_;
  std::condition_variable noneLeft_;
  std::thread sender_;
  std::mutex sendLock_;
};

// The process-wide posting layer over AnalyticsClient::shared(); created on
// first use (safely from any thread) and never destroyed; endTelemetry()
// stops it where the run ends.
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

// eventPosting().waitForPending(...): the finish step waits with
// kPendingEventsLimitMs.
void waitForPendingEvents(int limitMs);

// eventPosting().stop(): where the run ends, just before the process does.
void endTelemetry();

}  // namespace korvel

#endif  // TELEMETRY_EVENT_POSTING_H_
