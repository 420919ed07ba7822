#include "platform/proxy.h"

#include <windows.h>
#include <winhttp.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/scoped_handle_win.h"
#include "platform/text_codec.h"

namespace korvel {
namespace platform {

namespace {

// Limits of the session that fetches a configuration script: a script
// server that does not answer delays the first transfer by seconds, not
// minutes.
constexpr int kScriptResolveMs = 5000;
constexpr int kScriptConnectMs = 5000;
constexpr int kScriptSendMs = 10000;
constexpr int kScriptReceiveMs = 10000;

// A text that WinHTTP handed out, freed with the scope.
class WinHttpText {
 public:
  WinHttpText() = default;
  ~WinHttpText() {
    if (text_ != nullptr)
      GlobalFree(text_);
  }
  WinHttpText(const WinHttpText&) = delete;
  WinHttpText& operator=(const WinHttpText&) = delete;
  LPWSTR* out() { return &text_; }
  const wchar_t* get() const { return text_; }
  std::string narrow() const {
    return text_ == nullptr ? std::string() : wideToAnsi(text_);
  }

 private:
  LPWSTR text_ = nullptr;
};

// The current user's settings.
struct UserSettings {
  bool autoDetect = false;
  std::wstring scriptUrl;
  std::string proxy;
  std::string bypass;
};

UserSettings readUserSettings() {
  UserSettings settings;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
    return settings;
  WinHttpText scriptUrl;
  WinHttpText proxy;
  WinHttpText bypass;
  *scriptUrl.out() = config.lpszAutoConfigUrl;
  *proxy.out() = config.lpszProxy;
  *bypass.out() = config.lpszProxyBypass;
  settings.autoDetect = config.fAutoDetect != FALSE;
  if (scriptUrl.get() != nullptr)
    settings.scriptUrl = scriptUrl.get();
  settings.proxy = proxy.narrow();
  settings.bypass = bypass.narrow();
  return settings;
}

// Asks the automatic configuration (detection, a script) for `url`. False
// when it gives no answer; then the manual setting decides.
bool askAutomaticConfiguration(const std::string& url,
                               const std::string& scheme,
                               const UserSettings& settings,
                               ProxyDecision* decision) {
  // The script and the detection are fetched directly, never through a
  // proxy of their own choosing.
  const ScopedInternetHandle session(
      WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                  WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session)
    return false;
  WinHttpSetTimeouts(session.get(), kScriptResolveMs, kScriptConnectMs,
                     kScriptSendMs, kScriptReceiveMs);
  WINHTTP_AUTOPROXY_OPTIONS options = {};
  if (settings.autoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags =
        WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!settings.scriptUrl.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = settings.scriptUrl.c_str();
  }
  // A script behind a server that wants the user's logon gets it.
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info = {};
  const std::wstring wideUrl = ansiToWide(url.data(), url.size());
  const BOOL answered =
      WinHttpGetProxyForUrl(session.get(), wideUrl.c_str(), &options, &info);
  WinHttpText proxy;
  WinHttpText bypass;
  *proxy.out() = info.lpszProxy;
  *bypass.out() = info.lpszProxyBypass;
  if (!answered)
    return false;
  // A script's answer may list several proxies; the first is used.
  decision->configured = true;
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    decision->proxy = manualProxyForScheme(proxy.narrow(), scheme);
    decision->logonAuthentication = !decision->proxy.empty();
  }
  return true;
}

ProxyDecision resolve(const std::string& url, const std::string& scheme) {
  const UserSettings settings = readUserSettings();
  ProxyDecision decision;
  if ((settings.autoDetect || !settings.scriptUrl.empty()) &&
      askAutomaticConfiguration(url, scheme, settings, &decision))
    return decision;
  return proxyFromManualSetting(url, settings.proxy, settings.bypass);
}

}  // namespace

ProxyDecision systemProxyFor(const std::string& url) {
  std::string scheme;
  std::string host;
  if (!urlSchemeAndHost(url, &scheme, &host))
    return ProxyDecision();
  // One decision per scheme and host for the life of the process: a script
  // or a detection is slow, and the addresses of a run are few. Resolving
  // under the lock lets the threads that ask for the same host at once wait
  // for one answer instead of each running the script.
  static std::mutex lock;
  static std::map<std::string, ProxyDecision> decisions;
  const std::string key = scheme + "://" + host;
  std::lock_guard<std::mutex> guard(lock);
  const auto known = decisions.find(key);
  if (known != decisions.end())
    return known->second;
  const ProxyDecision decision = resolve(url, scheme);
  decisions.emplace(key, decision);
  return decision;
}

}  // namespace platform
}  // namespace korvel
