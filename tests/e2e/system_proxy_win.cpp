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
constexpr uint32_t kScript = 0x4;
constexpr size_t kDetectionStateBytes = 32;

void appendNumber(std::string* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void appendText(std::string* bytes, const std::string& text) {
  appendNumber(bytes, static_cast<uint32_t>(text.size()));
  bytes->append(text);
}

// The settings value with `flags`, the manual proxy `hostPort` (no bypass
// list) and the script address `script`, without automatic detection.
std::string settingsValue(uint32_t flags,
                          const std::string& hostPort,
                          const std::string& script) {
  std::string bytes;
  appendNumber(&bytes, kSettingsVersion);
  appendNumber(&bytes, 0);
  appendNumber(&bytes, flags);
  appendText(&bytes, hostPort);
  appendText(&bytes, "");
  appendText(&bytes, script);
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
  ok_ = apply(settingsValue(kDirect | kManualProxy, hostPort, ""));
}

SystemProxySetting::SystemProxySetting(const Script& script)
    : saved_(std::make_unique<Saved>()) {
  ok_ = apply(settingsValue(kDirect | kScript, "", script.url));
}

bool SystemProxySetting::apply(const std::string& settings) {
  RegistryKey key;
  if (key.create(RegistryHive::kCurrentUser, kConnectionsKey,
                 platform::kRegistryRead | platform::kRegistryWrite,
                 RegistryView::kNative) != RegistryStatus::kOk)
    return false;
  uint32_t size = 0;
  if (key.queryValue(kSettingsValue, &saved_->type, nullptr, &size) ==
      RegistryStatus::kOk) {
    saved_->bytes.assign(size, '\0');
    saved_->found = size == 0 || key.queryValue(kSettingsValue, &saved_->type,
                                                &saved_->bytes[0],
                                                &size) == RegistryStatus::kOk;
  }
  return key.setValue(kSettingsValue, platform::kRegBinary, settings.data(),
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
