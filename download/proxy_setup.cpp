#include "download/proxy_setup.h"

#include <curl/curl.h>

#include <mutex>
#include <set>

#include "common/format.h"
#include "common/log.h"

namespace korvel {

namespace {

constexpr auto kProxyLog = KORVEL_SCRAMBLE_FORMAT("proxy for %s: %s\n");
constexpr auto kBypassedLog =
    KORVEL_SCRAMBLE_FORMAT("proxy for %s: none, bypassed\n");

// Logs a decision the first time the process meets it for its scheme and
// host, so that a run's log names each proxy once per server rather than
// once per request.
void logDecision(const std::string& url,
                 const platform::ProxyDecision& decision) {
  if (!decision.configured)
    return;
  std::string scheme;
  std::string host;
  if (!platform::urlSchemeAndHost(url, &scheme, &host))
    return;
  const std::string target = scheme + "://" + host;
  static std::mutex lock;
  static std::set<std::string> logged;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!logged.insert(target + ' ' + decision.proxy).second)
      return;
  }
  if (decision.proxy.empty()) {
    logLine(kBypassedLog, target.c_str());
    return;
  }
  logLine(kProxyLog, target.c_str(),
          platform::proxyDisplayName(decision.proxy).c_str());
}

}  // namespace

void applySystemProxy(platform::TransferHandle& curl, const std::string& url) {
  applyProxyDecision(curl, url, platform::systemProxyFor(url));
}

void applyProxyDecision(platform::TransferHandle& handle,
                        const std::string& url,
                        const platform::ProxyDecision& decision) {
  CURL* curl = handle.get();
  // Always set: an empty proxy is a direct connection for which libcurl
  // reads no variable of its own (on Windows the system's settings, not
  // the environment, decide), and the decision has applied the bypass
  // rules already, so libcurl's no_proxy must not apply them again.
  curl_easy_setopt(curl, CURLOPT_PROXY, decision.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  if (decision.logonAuthentication) {
    // An empty user and password stand for the current logon; only the
    // schemes that can carry it are offered.
    curl_easy_setopt(
        curl, CURLOPT_PROXYAUTH,
        static_cast<unsigned long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
    curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, ":");
  } else {
    // libcurl's defaults: a user and password in the proxy's address go
    // as Basic authentication.
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH,
                     static_cast<unsigned long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, static_cast<char*>(nullptr));
  }
  logDecision(url, decision);
}

}  // namespace korvel
