#include "telemetry/event_posting.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "common/build_settings.h"
#include "common/log.h"
#include "common/scrambled_text.h"
#include "telemetry/device_identity.h"
#include "telemetry/environment_probes.h"
#include "telemetry/receiver_connection.h"

namespace korvel {

namespace {

// Keys of the common properties that every event carries.
constexpr auto kProductIdKey = KORVEL_SCRAMBLE("product_id");
constexpr auto kDeviceGidKey = KORVEL_SCRAMBLE("device_gid");
constexpr auto kInstallerVersionKey = KORVEL_SCRAMBLE("installer_version");
constexpr auto kOsVersionKey = KORVEL_SCRAMBLE("os_version");
constexpr auto kSteamKey = KORVEL_SCRAMBLE("steam_version");

constexpr auto kDroppedLog = KORVEL_SCRAMBLE_FORMAT(
    "analytics: %llu events not sent by the end of the run, dropped\n");

}  // namespace

// Shared between the queue side and post(): a waiting poster keeps its own reference, so `sent`
// can still be read after the sender has let go of the task.
struct EventPosting::EventTask {
  std::string eventName;
  analytics::PropertiesNode properties;
  bool sent = false;  // under pendingLock_
};

EventPosting::EventPosting(analytics::AnalyticsClient& client, int waitBudgetMs)
    : client_(client), budget_(std::chrono::milliseconds(waitBudgetMs)) {}

EventPosting::~EventPosting() {
  stop();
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
    if (stopping_)
      return;
    queue_.push_back(task);
    ++pendingEvents_;
    threaded = startSender();
  } catch (...) {
    // Out of memory: the caller goes on without this event.
    return;
  }
  queued_.notify_one();
  if (!threaded)
    sendQueuedHere();
  if (wait) {
    std::unique_lock<std::mutex> lock(pendingLock_);
    budget_.wait(sentOne_, lock,
                 [this, &task] { return task->sent || stopping_; });
  }
}

bool EventPosting::startSender() {
  if (sender_.joinable())
    return true;
  try {
    sender_ = std::thread([this] { sendQueued(); });
  } catch (const std::system_error&) {
    // No thread to be had: the caller sends.
  }
  return sender_.joinable();
}

void EventPosting::sendQueued() {
  // This thread's one connection for all its sends: the receiver sees one
  // connection for as long as it keeps it open.
  analytics::ReceiverConnection connection;
  std::unique_lock<std::mutex> lock(pendingLock_);
  connection_ = &connection;
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_)
      break;  // what is left was counted by stop()
    std::shared_ptr<EventTask> task = std::move(queue_.front());
    queue_.pop_front();
    sending_ = true;
    lock.unlock();
    // Nobody waits for this thread beyond the wait budget, so its
    // exchanges keep the client's own limit: a slow receiver still gets
    // the events while the run goes on.
    sendEvent(task.get(), connection, analytics::kExchangeLimitMs);
    lock.lock();
    sending_ = false;
    if (stopping_)
      break;
    finishOne(task.get());
  }
  connection_ = nullptr;
}

void EventPosting::sendQueuedHere() {
  // Here a send holds up the caller, so it is a wait of its own: it draws
  // on the budget, its exchange gets no more than what is left of it, and
  // once the budget is spent nothing more is started (stop() counts what
  // stays queued).
  analytics::ReceiverConnection connection;
  std::unique_lock<std::mutex> lock(pendingLock_);
  while (!queue_.empty() && !stopping_) {
    const auto now = WaitBudget::Clock::now();
    const int leftMs = static_cast<int>(budget_.remaining(now).count());
    if (leftMs <= 0)
      return;
    std::shared_ptr<EventTask> task = std::move(queue_.front());
    queue_.pop_front();
    budget_.begin(now);
    lock.unlock();
    sendEvent(task.get(), connection,
              std::min(leftMs, analytics::kExchangeLimitMs));
    lock.lock();
    budget_.end(WaitBudget::Clock::now());
    if (!stopping_)
      finishOne(task.get());
  }
}

void EventPosting::sendEvent(EventTask* task,
                             analytics::ReceiverConnection& connection,
                             int limitMs) {
  try {
    std::lock_guard<std::mutex> lock(sendLock_);
    task->properties.setText(kProductIdKey.str(), appInfo_.productId);
    task->properties.setText(kDeviceGidKey.str(), getDeviceGid());
    task->properties.setText(kInstallerVersionKey.str(),
                             appInfo_.installerVersion);
    task->properties.setText(kOsVersionKey.str(), getOsVersion());
    task->properties.setText(kSteamKey.str(), getSteamVersion());
    client_.track(task->eventName, task->properties, connection, limitMs);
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
  const auto noneLeft = [this] {
    return pendingEvents_.load() == 0 || stopping_;
  };
  if (limitMs > 0) {
    budget_.waitUntil(
        noneLeft_, lock,
        WaitBudget::Clock::now() + std::chrono::milliseconds(limitMs),
        noneLeft);
  } else {
    budget_.wait(noneLeft_, lock, noneLeft);
  }
}

int EventPosting::waitBudgetLeftMs() {
  std::lock_guard<std::mutex> lock(pendingLock_);
  return static_cast<int>(budget_.remaining(WaitBudget::Clock::now()).count());
}

void EventPosting::stop() {
  std::thread sender;
  size_t dropped = 0;
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    if (stopping_)
      return;
    stopping_ = true;
    dropped = queue_.size() + (sending_ ? 1 : 0);
    queue_.clear();
    pendingEvents_ = 0;
    if (connection_ != nullptr)
      connection_->cancel();
    sender = std::move(sender_);
  }
  queued_.notify_all();
  sentOne_.notify_all();
  noneLeft_.notify_all();
  if (sender.joinable())
    sender.join();
  if (dropped > 0)
    logLine(kDroppedLog, static_cast<unsigned long long>(dropped));
}

EventPosting& eventPosting() {
  // Never destroyed: a thread that is still posting when the process exits
  // must find it.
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

void endTelemetry() {
  eventPosting().stop();
}

}  // namespace korvel
