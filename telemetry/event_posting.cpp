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

constexpr auto kPollInterval = std::chrono::milliseconds(10);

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
  ++pendingEvents_;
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
      --pendingEvents_;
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
  --pendingEvents_;
}

void EventPosting::waitForPending(int limitMs) {
  const auto start = std::chrono::steady_clock::now();
  while (pendingEvents_.load() > 0) {
    if (limitMs > 0) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - start);
      if (elapsed.count() >= limitMs)
        return;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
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
