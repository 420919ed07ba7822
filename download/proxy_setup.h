// The system's proxy on a libcurl handle: the one place where a transfer
// of the program (the HTTP client's, the analytics client's) learns how to
// reach its address, and where the log says which proxy a run used.

#ifndef DOWNLOAD_PROXY_SETUP_H_
#define DOWNLOAD_PROXY_SETUP_H_

#include <string>

#include "platform/proxy.h"
#include "platform/transfer_handle.h"

namespace korvel {

// Asks the platform for the proxy of `url` (platform/proxy.h) and sets it
// on the libcurl easy handle `curl` with applyProxyDecision. Call it before
// every transfer whose address may have changed: the handle keeps the last
// decision.
void applySystemProxy(platform::TransferHandle& curl, const std::string& url);

// Sets `decision` on `curl` for a transfer of `url`: the proxy, or a direct
// connection (an empty proxy, so libcurl reads no environment variable of
// its own), libcurl's own no_proxy rules turned off (the decision has
// applied the bypass rules already), and for a proxy that may ask for the
// user's logon Negotiate or NTLM with the current logon. The first time a
// decision for the address's scheme and host is seen in the process, the
// log says "proxy for <scheme>://<host>: <proxy>" (the proxy as
// platform::proxyDisplayName shows it, never with a user or password), or,
// when a proxy setting exists but the address bypasses it, "proxy for
// <scheme>://<host>: none, bypassed"; a direct connection without any
// setting is not logged.
void applyProxyDecision(platform::TransferHandle& curl,
                        const std::string& url,
                        const platform::ProxyDecision& decision);

}  // namespace korvel

#endif  // DOWNLOAD_PROXY_SETUP_H_
