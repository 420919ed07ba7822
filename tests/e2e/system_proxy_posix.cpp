#include "system_proxy.h"

#include <vector>

#include "platform_test_support.h"

namespace korvel {
namespace e2e {

// The variables libcurl's rules read, in this process's environment, which
// the installer inherits when it starts. Those that could send an address
// elsewhere or past the proxy are removed for the scope.
struct SystemProxySetting::Saved {
  std::vector<std::unique_ptr<test::ScopedEnvironment>> variables;
};

SystemProxySetting::SystemProxySetting(const std::string& hostPort)
    : saved_(std::make_unique<Saved>()) {
  const std::string proxy = "http://" + hostPort;
  const struct {
    const char* name;
    std::string value;
  } variables[] = {
      {"http_proxy", proxy}, {"https_proxy", proxy}, {"HTTPS_PROXY", ""},
      {"all_proxy", ""},     {"ALL_PROXY", ""},      {"no_proxy", ""},
      {"NO_PROXY", ""},
  };
  for (const auto& variable : variables) {
    saved_->variables.push_back(std::make_unique<test::ScopedEnvironment>(
        variable.name, variable.value));
  }
  ok_ = true;
}

SystemProxySetting::SystemProxySetting(const Script&)
    : saved_(std::make_unique<Saved>()) {}

SystemProxySetting::~SystemProxySetting() = default;

}  // namespace e2e
}  // namespace korvel
