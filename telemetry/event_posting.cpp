/*
 * Carries events from their posters to the analytics client through a queue that one background
 * thread drains. post() copies the event into a shared task, counts it and wakes the thread, which
 * completes and sends it with the queue unlocked, then marks it sent and wakes the waiters.
 * pendingLock_ guards the queue and its state, while sendLock_ serializes the sending. init() has
 * to come before the first post() because it writes the context without taking either lock.
 */
#include "telemetry/event_posting.h"

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "common/build_settings.h"
#include "common/scrambled_text.h"
#include "telemetry/device_identity.h"
#include "telemetry/environment_probes.h"

namespace korvel {

namespace {

// Keys of the common properties that every event carries.
constexpr auto kProductIdKey = KORVEL_SCRAMBLE("product_id");
constexpr auto kDeviceGidKey = KORVEL_SCRAMBLE("device_gid");
constexpr auto kInstallerVersionKey = KORVEL_SCRAMBLE("installer_version");
constexpr auto kOsVersionKey = KORVEL_SCRAMBLE("os_version");
constexpr auto kSteamKey = KORVEL_SCRAMBLE("steam_version");

}  // namespace

// Shared between the queue side and post(): a waiting poster keeps its own reference, so `sent`
// can still be read after the sender has let go of the task.
struct EventPosting::EventTask {
  std::string eventName;
  analytics::PropertiesNode properties;
  bool sent = false;  // under pendingLock_
};

EventPosting::EventPosting(analytics::AnalyticsClient& client)
    : client_(client) {}

EventPosting::~EventPosting() {
  waitForPending(0);
  {
    // Setting the flag under the lock keeps the sender from missing it between testing its
    // condition and going to sleep.
    std::lock_guard<std::mutex> lock(pendingLock_);
    stopping_ = true;
  }
  queued_.notify_all();
  // Joinable only if some post() managed to start the thread. Destroying a joinable std::thread
  // would terminate the process.
  if (sender_.joinable())
    sender_.join();
}

void EventPosting::init(bool testEnvironment,
                        const std::string& productId,
                        const std::string& installerVersion) {
  appInfo_.appId = testEnvironment ? profile::kAnalyticsAppIdTest.str()
                                   : profile::kAnalyticsAppIdProduction.str();
  appInfo_.productId = productId;
  appInfo_.installerVersion = installerVersion;
  client_.init(settings::resolveServer(profile::kAnalyticsReceiverUrl),
               appInfo_.appId);
  client_.enableRecordLog(true);
}

void EventPosting::post(const std::string& eventName,
                        const analytics::PropertiesNode& properties,
                        bool wait) {
  std::shared_ptr<EventTask> task;
  bool threaded = false;
  try {
    task = std::make_shared<EventTask>();
    task->eventName = eventName;
    task->properties = properties;
    std::lock_guard<std::mutex> lock(pendingLock_);
    queue_.push_back(task);
    // Counted only once push_back has succeeded, so a queue that cannot grow leaves no phantom
    // event for waitForPending() to wait on.
    ++pendingEvents_;
    // Still not joinable after a failed start, so the next post() tries again.
    if (!sender_.joinable()) {
      try {
        sender_ = std::thread([this] { sendQueued(); });
      } catch (const std::system_error&) {
        // No thread to be had: the events are sent below, on this one.
      }
    }
    threaded = sender_.joinable();
  } catch (...) {
    // Out of memory: the caller goes on without this event.
    return;
  }
  queued_.notify_one();
  if (!threaded)
    sendQueuedHere();
  if (wait) {
    std::unique_lock<std::mutex> lock(pendingLock_);
    // Tested before sleeping, so an event that is already sent does not block. Posters share this
    // condition variable, and each looks at its own task.
    sentOne_.wait(lock, [&task] { return task->sent; });
  }
}

void EventPosting::sendQueued() {
  std::unique_lock<std::mutex> lock(pendingLock_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty())
      return;  // stopping, with nothing left
    std::shared_ptr<EventTask> task = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked during the send so that other threads can go on posting; finishOne() needs the lock
    // again.
    lock.unlock();
    sendEvent(task.get());
    lock.lock();
    finishOne(task.get());
  }
}

void EventPosting::sendQueuedHere() {
  std::unique_lock<std::mutex> lock(pendingLock_);
  // Takes whatever is queued, other callers' events included. Each task is popped under the lock,
  // so two threads draining at once never send the same one.
  while (!queue_.empty()) {
    std::shared_ptr<EventTask> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    sendEvent(task.get());
    lock.lock();
    finishOne(task.get());
  }
}

void EventPosting::sendEvent(EventTask* task) {
  try {
    // Covers the property probes as well as track(), since getDeviceGid() must not run on two
    // threads at once. Exceptions stop inside this function, so finishOne() runs for a failed
    // event too and the count still comes down.
    std::lock_guard<std::mutex> lock(sendLock_);
    task->properties.setText(kProductIdKey.str(), appInfo_.productId);
    task->properties.setText(kDeviceGidKey.str(), getDeviceGid());
    task->properties.setText(kInstallerVersionKey.str(),
                             appInfo_.installerVersion);
    task->properties.setText(kOsVersionKey.str(), getOsVersion());
    task->properties.setText(kSteamKey.str(), getSteamVersion());
    client_.track(task->eventName, task->properties);
  } catch (...) {
    // Telemetry never takes the installer down.
  }
}

void EventPosting::finishOne(EventTask* task) {
  task->sent = true;
  if (--pendingEvents_ == 0)
    noneLeft_.notify_all();
  // Wakes all waiters, because a single wake-up could reach a poster whose own event is still
  // queued.
  sentOne_.notify_all();
}

void EventPosting::waitForPending(int limitMs) {
  std::unique_lock<std::mutex> lock(pendingLock_);
  const auto noneLeft = [this] { return pendingEvents_.load() == 0; };
  // Running into the limit cancels nothing: the remaining events stay queued and the sender goes
  // on with them.
  if (limitMs > 0)
    noneLeft_.wait_for(lock, std::chrono::milliseconds(limitMs), noneLeft);
  else
    noneLeft_.wait(lock, noneLeft);
}

EventPosting& eventPosting() {
  // Never destroyed: its sending thread may still be at work while the
  // process exits.
  static EventPosting* const posting =
      new EventPosting(analytics::AnalyticsClient::shared());
  return *posting;
}

AppInfo& appInfo() {
  return eventPosting().appInfo();
}

void initTelemetry(bool testEnvironment,
                   const std::string& productId,
                   const std::string& installerVersion) {
  eventPosting().init(testEnvironment, productId, installerVersion);
}

void postEvent(const std::string& eventName,
               const analytics::PropertiesNode& properties,
               bool wait) {
  eventPosting().post(eventName, properties, wait);
}

void waitForPendingEvents(int limitMs) {
  eventPosting().waitForPending(limitMs);
}

}  // namespace korvel
