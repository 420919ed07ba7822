#include "telemetry/event_posting.h"

#include <chrono>
#include <memory>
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

struct EventPosting::EventTask {
  std::string eventName;
  analytics::PropertiesNode properties;
};

EventPosting::EventPosting(analytics::AnalyticsClient& client)
    : client_(client) {}

EventPosting::~EventPosting() {
  waitForPending(0);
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
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    ++pendingEvents_;
  }
  bool started = false;
  try {
    auto task = std::make_unique<EventTask>();
    task->eventName = eventName;
    task->properties = properties;
    std::thread sender(
        [this](std::unique_ptr<EventTask> owned) { sendEvent(owned.get()); },
        std::move(task));
    started = true;
    if (wait)
      sender.join();
    else
      sender.detach();
  } catch (...) {
    // The caller goes on whatever happened. An event whose thread never
    // started is no longer pending, or every later wait would run to its
    // limit (or for ever without one).
    if (!started)
      finishOne();
  }
}

void EventPosting::sendEvent(EventTask* task) {
  try {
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
  finishOne();
}

void EventPosting::finishOne() {
  // Notified under the lock: a waiter that sees 0 may destroy this object as
  // soon as it has the lock back.
  std::lock_guard<std::mutex> lock(pendingLock_);
  if (--pendingEvents_ == 0)
    noneLeft_.notify_all();
}

void EventPosting::waitForPending(int limitMs) {
  std::unique_lock<std::mutex> lock(pendingLock_);
  const auto noneLeft = [this] { return pendingEvents_.load() == 0; };
  if (limitMs > 0)
    noneLeft_.wait_for(lock, std::chrono::milliseconds(limitMs), noneLeft);
  else
    noneLeft_.wait(lock, noneLeft);
}

EventPosting& eventPosting() {
  // Never destroyed: detached sending threads may still use it while the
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
