// The proxy the system's settings give for an address: one question that
// every transfer of the program asks before it connects, answered the way
// the system's own HTTP services answer it.
//
// On Windows: the current user's Internet settings
// (WinHttpGetIEProxyConfigForCurrentUser). An automatic configuration
// script or automatic detection is asked first (WinHttpGetProxyForUrl);
// when that fails, or neither is set, the manual proxy with its bypass list
// decides, and without one the connection is direct. A proxy found there is
// authenticated with the user's logon when it asks for it. Each decision is
// kept for the process per scheme and host, since running a script for
// every request would be slow.
//
// On POSIX: the environment, with libcurl's documented rules (http_proxy,
// https_proxy or HTTPS_PROXY, all_proxy or ALL_PROXY, no_proxy or NO_PROXY),
// read at every question. Resolving here rather than leaving the variables
// to libcurl gives both targets one path and lets the log name the proxy.
//
// The rules below the question are plain text work, the same on every
// target, so their tests run everywhere.

#ifndef PLATFORM_PROXY_H_
#define PLATFORM_PROXY_H_

#include <functional>
#include <string>

namespace korvel {
namespace platform {

struct ProxyDecision {
  // The proxy as libcurl takes it ("http://host:port", possibly with
  // "user:password@" from the environment); empty for a direct connection.
  std::string proxy;
  // The proxy may ask for the user's logon (Negotiate or NTLM).
  bool logonAuthentication = false;
  // A proxy setting exists for the address's scheme: a direct decision
  // then means that the address bypasses it.
  bool configured = false;
};

// The proxy to use for `url` ("scheme://host..."). A direct decision for an
// address that cannot be read. Safe to call from any thread.
ProxyDecision systemProxyFor(const std::string& url);

// The scheme (lower case) and host of `url`: the host without user
// information, port or the brackets of an IPv6 address, in lower case. False
// when `url` has no "scheme://" or no host.
bool urlSchemeAndHost(const std::string& url,
                      std::string* scheme,
                      std::string* host);

// libcurl's environment rules for `url`, with `variable` reading one
// variable (an empty text counts as unset): "<scheme>_proxy" (lower case;
// for other schemes than http also upper case), else all_proxy, else
// ALL_PROXY; none when the host matches no_proxy (or NO_PROXY when
// no_proxy is unset). See noProxyMatches.
ProxyDecision proxyFromEnvironment(
    const std::string& url,
    const std::function<std::string(const char*)>& variable);

// Whether `host` matches a no_proxy list as libcurl reads it: "*" alone
// matches every host; otherwise entries separated by commas or blanks. A
// host name matches an entry that is the name itself or a domain it ends
// in ("example.com" and ".example.com" both cover "www.example.com", not
// "myexample.com"), without regard to case and to one trailing dot. An IP
// address matches an entry that is the same address, or a network of it
// in CIDR notation ("10.0.0.0/8", "fd00::/8").
bool noProxyMatches(const std::string& noProxy, const std::string& host);

// The manual proxy setting of Windows for `scheme`: `list` is either one
// "host:port" for every scheme or entries "scheme=host:port" separated by
// ';' or blanks. An entry for the scheme itself wins over one for every
// scheme; the entries for other schemes (socks among them, which the
// system's HTTP services do not use) are ignored. The result is
// "http://host:port" (port 80 when the entry names none, as the system
// assumes), or empty when nothing applies.
std::string manualProxyForScheme(const std::string& list,
                                 const std::string& scheme);

// Whether `host` of an address of `scheme` matches the Windows bypass list
// `list`: entries separated by ';' (or blanks, or commas), without regard to
// case, where '*' stands for any run of characters and '?' for one, an
// entry may start with "scheme://" to apply to that scheme only, and
// "<local>" matches every host name without a dot.
bool bypassListMatches(const std::string& list,
                       const std::string& scheme,
                       const std::string& host);

// The manual setting's decision for `url` (see manualProxyForScheme and
// bypassListMatches), with logon authentication for the proxy.
ProxyDecision proxyFromManualSetting(const std::string& url,
                                     const std::string& list,
                                     const std::string& bypass);

// A proxy as a log may show it: "scheme://host:port", without any user
// name or password, with the scheme and port that libcurl assumes when the
// text leaves them out (http, 1080). Empty for an empty text.
std::string proxyDisplayName(const std::string& proxy);

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_PROXY_H_
