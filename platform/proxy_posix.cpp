#include "platform/proxy.h"

#include "platform/posix_support.h"

namespace korvel {
namespace platform {

// Read at every question, as libcurl reads them for every transfer; the
// variables are the environment's bytes, as libcurl would take them.
ProxyDecision systemProxyFor(const std::string& url) {
  return proxyFromEnvironment(
      url, [](const char* name) { return posix::systemEnvironment(name); });
}

}  // namespace platform
}  // namespace korvel
