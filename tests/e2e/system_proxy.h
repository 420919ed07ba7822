// The system's proxy setting for the installer that a whole-run test
// starts, set for a scope and restored afterwards: on POSIX the proxy
// variables of the environment the installer inherits, on Windows the
// current user's Internet settings in the registry.

#ifndef TESTS_E2E_SYSTEM_PROXY_H_
#define TESTS_E2E_SYSTEM_PROXY_H_

#include <memory>
#include <string>

namespace korvel {
namespace e2e {

class SystemProxySetting {
 public:
  // Every address of http and https goes through the HTTP proxy at
  // `hostPort` ("127.0.0.1:3128"), none bypasses it.
  explicit SystemProxySetting(const std::string& hostPort);

  // Every address goes where the configuration script at `url` says.
  // Windows only: on POSIX, whose settings have no scripts, ok() is false.
  struct Script {
    std::string url;
  };
  explicit SystemProxySetting(const Script& script);
  ~SystemProxySetting();
  SystemProxySetting(const SystemProxySetting&) = delete;
  SystemProxySetting& operator=(const SystemProxySetting&) = delete;

  // False when the setting could not be made.
  bool ok() const { return ok_; }

 private:
  // Windows: writes the settings value, keeping the one it replaces.
  bool apply(const std::string& settings);

  struct Saved;
  std::unique_ptr<Saved> saved_;
  bool ok_ = false;
};

}  // namespace e2e
}  // namespace korvel

#endif  // TESTS_E2E_SYSTEM_PROXY_H_
