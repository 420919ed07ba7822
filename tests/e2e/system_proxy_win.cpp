#include "system_proxy.h"

#include <cstdint>

#include "platform/registry.h"

namespace korvel {
namespace e2e {

namespace {

using platform::RegistryHive;
using platform::RegistryKey;
using platform::RegistryStatus;
using platform::RegistryView;

// Where the current user's Internet settings keep the connection's proxy,
// and the layout of the value: a version mark, a change counter, the flags,
// then the manual proxy, its bypass list and the configuration script's
// address, each a length and its bytes; the rest (detection state) zero.
constexpr char kConnectionsKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
    "Settings\\Connections";
constexpr char kSettingsValue[] = "DefaultConnectionSettings";
constexpr uint32_t kSettingsVersion = 0x46;
constexpr uint32_t kDirect = 0x1;
constexpr uint32_t kManualProxy = 0x2;
constexpr size_t kDetectionStateBytes = 32;

void appendNumber(std::string* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void appendText(std::string* bytes, const std::string& text) {
  appendNumber(bytes, static_cast<uint32_t>(text.size()));
  bytes->append(text);
}

// The settings value for a manual proxy with no bypass list, no script and
// no automatic detection.
std::string manualProxySettings(const std::string& hostPort) {
  std::string bytes;
  appendNumber(&bytes, kSettingsVersion);
  appendNumber(&bytes, 0);
  appendNumber(&bytes, kDirect | kManualProxy);
  appendText(&bytes, hostPort);
  appendText(&bytes, "");
  appendText(&bytes, "");
  bytes.append(kDetectionStateBytes, '\0');
  return bytes;
}

}  // namespace

// The value as it was, put back when the scope ends.
struct SystemProxySetting::Saved {
  bool found = false;
  uint32_t type = 0;
  std::string bytes;
};

SystemProxySetting::SystemProxySetting(const std::string& hostPort)
    : saved_(std::make_unique<Saved>()) {
  RegistryKey key;
  if (key.create(RegistryHive::kCurrentUser, kConnectionsKey,
                 platform::kRegistryRead | platform::kRegistryWrite,
                 RegistryView::kNative) != RegistryStatus::kOk)
    return;
  uint32_t size = 0;
  if (key.queryValue(kSettingsValue, &saved_->type, nullptr, &size) ==
      RegistryStatus::kOk) {
    saved_->bytes.assign(size, '\0');
    saved_->found = size == 0 || key.queryValue(kSettingsValue, &saved_->type,
                                                &saved_->bytes[0],
                                                &size) == RegistryStatus::kOk;
  }
  const std::string settings = manualProxySettings(hostPort);
  ok_ = key.setValue(kSettingsValue, platform::kRegBinary, settings.data(),
                     static_cast<uint32_t>(settings.size())) ==
        RegistryStatus::kOk;
}

SystemProxySetting::~SystemProxySetting() {
  RegistryKey key;
  if (key.open(RegistryHive::kCurrentUser, kConnectionsKey,
               platform::kRegistryWrite,
               RegistryView::kNative) != RegistryStatus::kOk)
    return;
  if (saved_->found) {
    key.setValue(kSettingsValue, saved_->type, saved_->bytes.data(),
                 static_cast<uint32_t>(saved_->bytes.size()));
  } else {
    key.deleteValue(kSettingsValue);
  }
}

}  // namespace e2e
}  // namespace korvel
