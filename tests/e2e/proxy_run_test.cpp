// Whole runs behind the system's proxy: the installer program, started with
// a proxy setting (POSIX: the environment it inherits; Windows: the current
// user's Internet settings), sends every request of the run through the
// local proxy (tinyproxy, tests/support/proxy_server.py), and a proxy that
// cannot be reached ends a silent run on the network-failure path at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/exit_codes.h"
#include "platform/environment.h"
#include "platform_test_support.h"
#include "run_support.h"
#include "support/maker_server.h"
#include "system_proxy.h"

namespace korvel {
namespace e2e {
namespace {

constexpr unsigned kInstallLimitMs = 90000;
// Nothing listens on port 1 of the loopback address.
constexpr char kUnreachableProxy[] = "127.0.0.1:1";
// The connect limit of a transfer; a run that waited for it on each of its
// attempts would take several times as long.
constexpr auto kConnectLimit = std::chrono::seconds(20);

// The folder of the local proxy's address and log (a path of the build
// machine), from the environment the test runs in.
constexpr char kProxyStateVariable[] = "KORVEL_TEST_PROXY_DIR";

std::string firstLine(const std::string& path) {
  std::ifstream in(test_support::nativePath(path));
  std::string line;
  std::getline(in, line);
  return line;
}

// What the proxy forwarded: "METHOD http://host:port/path?query" of each
// request line of `log`.
std::vector<std::string> forwardedRequests(const std::string& log) {
  std::vector<std::string> requests;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t mark = line.find("): ", line.find("Request (file descriptor"));
    if (line.find("Request (file descriptor") == std::string::npos ||
        mark == std::string::npos)
      continue;
    const std::string request = line.substr(mark + 3);
    requests.push_back(request.substr(0, request.rfind(" HTTP/")));
  }
  return requests;
}

class ProxyRunTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    if (HasFatalFailure())
      return;
    const std::string state =
        platform::environmentVariable(kProxyStateVariable);
    ASSERT_FALSE(state.empty()) << kProxyStateVariable << " is not set";
    proxyAddress_ = firstLine(state + "/address");
    proxyLog_ = test_support::nativePath(state + "/proxy.log");
    ASSERT_FALSE(proxyAddress_.empty()) << "no proxy runs; see " << state;
  }

  // The proxy's log as it stands.
  std::string proxyLog() const { return test::readFileBytes(proxyLog_); }

  // Runs a silent install to its end with the system's proxy as it is.
  InstallerExit runSilent() {
    const platform::ProcessId id =
        startInstaller(installerProgram(), {"-slient"});
    test::ProcessGuard guard(id);
    EXPECT_NE(id, 0u);
    return waitForInstaller(id, kInstallLimitMs);
  }

  // A silent install behind the proxy setting the caller made, then its
  // checks: installed in full, and each request the server had of the run
  // (but `direct`, a path of the space), skin, API, manifest, packages and
  // analytics alike, is one the proxy forwarded, and the proxy forwarded
  // nothing else of it.
  void installThroughProxy(const std::string& direct = "") {
    publishProduct();
    const std::string dir = world_->installDir("korvel");
    world_->removeAfterwards("korvel", "Korvel");
    const size_t before = server().requests().size();
    const size_t logBefore = proxyLog().size();

    const InstallerExit exit = runSilent();
    ASSERT_TRUE(exit.ended);
    EXPECT_EQ(exit.code, kExitOk);
    expectProductFiles(dir);
    const ExpectedInstall expected;
    expectRegistration(dir, expected);
    expectInstallEvents(*maker_, expected);
    expectApiRequests(*maker_, expected);

    const std::vector<test_support::RequestRecord> all = server().requests();
    ASSERT_GT(all.size(), before);
    const std::string space = "/" + server().name() + "/";
    std::vector<std::string> served;
    for (size_t i = before; i < all.size(); ++i) {
      const test_support::RequestRecord& record = all[i];
      if (!direct.empty() && record.path == "/files" + space + direct)
        continue;
      served.push_back(record.method + " " + server().base() + record.path +
                       (record.query.empty() ? "" : "?" + record.query));
    }
    std::vector<std::string> forwarded;
    for (const std::string& request :
         forwardedRequests(proxyLog().substr(logBefore))) {
      if (request.find(space) != std::string::npos)
        forwarded.push_back(request);
    }
    std::sort(served.begin(), served.end());
    std::sort(forwarded.begin(), forwarded.end());
    EXPECT_EQ(forwarded, served);
  }

  std::string proxyAddress_;
  std::string proxyLog_;
};

TEST_F(ProxyRunTest, EveryRequestOfARunGoesThroughTheSystemsProxy) {
  SystemProxySetting setting(proxyAddress_);
  ASSERT_TRUE(setting.ok());
  installThroughProxy();
}

// Windows: the configuration script of the user's settings names the proxy;
// the script itself is fetched directly.
TEST_F(ProxyRunTest, AConfigurationScriptNamesTheProxy) {
  const std::string script = "proxy.pac";
  ASSERT_TRUE(maker_->put(script,
                          "function FindProxyForURL(url, host) {\n"
                          "  return \"PROXY " +
                              proxyAddress_ + "\";\n}\n"));
  SystemProxySetting setting(
      SystemProxySetting::Script{server().fileUrl(script)});
  if (!setting.ok())
    GTEST_SKIP() << "this system's proxy settings have no scripts";
  installThroughProxy(script);
}

// A proxy that refuses the connection is a network failure like a server
// that cannot be reached: the silent run ends with the code of a skin that
// could not be downloaded, the first transfer of a run, without waiting for
// the connect limit, and nothing reaches the server around the proxy.
TEST_F(ProxyRunTest, AProxyThatCannotBeReachedEndsASilentRunAtOnce) {
  publishProduct();
  world_->removeAfterwards("korvel", "Korvel");
  const size_t before = server().requests().size();

  SystemProxySetting setting(kUnreachableProxy);
  ASSERT_TRUE(setting.ok());
  const InstallerExit exit = runSilent();
  ASSERT_TRUE(exit.ended);
  EXPECT_EQ(exit.code, kExitSkinUnavailable);
  EXPECT_LT(std::chrono::milliseconds(exit.milliseconds), kConnectLimit);
  EXPECT_EQ(server().requests().size(), before);
}

}  // namespace
}  // namespace e2e
}  // namespace korvel
