// A proxy decision on a real libcurl handle against the local maker server:
// what the log says of it, and that the handle follows each decision, not
// libcurl's own reading of the environment.

#include "download/proxy_setup.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/log.h"
#include "download/http_client.h"
#include "platform/transfer_handle.h"
#include "platform_test_support.h"
#include "support/maker_server.h"

namespace korvel {
namespace {

using platform::ProxyDecision;

// Nothing listens on port 1 of the loopback address: a connection there is
// refused at once.
constexpr char kRefusingProxy[] = "http://127.0.0.1:1";

ProxyDecision proxied(const std::string& proxy) {
  ProxyDecision decision;
  decision.proxy = proxy;
  decision.configured = true;
  return decision;
}

// A decision's log lines, captured from this thread.
std::string logOf(const std::string& url, const ProxyDecision& decision) {
  platform::TransferHandle curl = platform::TransferHandle::create();
  LogCapture capture;
  applyProxyDecision(curl, url, decision);
  return capture.take();
}

TEST(ProxySetupTest, TheLogNamesEachDecisionOnceWithoutCredentials) {
  // Host names of this test alone: the log remembers decisions for the
  // whole process.
  EXPECT_EQ(logOf("http://cred.proxy-log.test/a",
                  proxied("http://carol:s3cret@proxy.corp:3128")),
            "proxy for http://cred.proxy-log.test: http://proxy.corp:3128\n");
  EXPECT_EQ(logOf("http://cred.proxy-log.test/b",
                  proxied("http://carol:s3cret@proxy.corp:3128")),
            "");
  EXPECT_EQ(logOf("https://cred.proxy-log.test/a", proxied("carol@p.corp")),
            "proxy for https://cred.proxy-log.test: http://p.corp:1080\n");

  ProxyDecision bypassed;
  bypassed.configured = true;
  EXPECT_EQ(logOf("http://bypassed.proxy-log.test/", bypassed),
            "proxy for http://bypassed.proxy-log.test: none, bypassed\n");
  EXPECT_EQ(logOf("http://direct.proxy-log.test/", ProxyDecision()), "");
}

class ProxyTransferTest : public test_support::MakerServerTest {
 protected:
  void SetUp() override {
    MakerServerTest::SetUp();
    ASSERT_TRUE(CHttpClient::globalInit());
  }

  // One GET of `url` on `curl` with `decision`; libcurl's result.
  static CURLcode get(platform::TransferHandle& handle,
                      const std::string& url,
                      const ProxyDecision& decision,
                      long* status) {
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    applyProxyDecision(handle, url, decision);
    *status = 0;
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status);
    return code;
  }
};

// One handle, reused as the HTTP client reuses its own: each transfer goes
// the way its decision says, whatever the environment tells libcurl and
// whatever the handle did before.
TEST_F(ProxyTransferTest, EachTransferFollowsItsDecisionNotTheEnvironment) {
  // Read by libcurl itself if the decision left it room: a dead proxy for
  // direct transfers, and a no_proxy list that would let a proxied
  // transfer go direct.
  test::ScopedEnvironment httpProxy("http_proxy", kRefusingProxy);
  test::ScopedEnvironment noProxy("no_proxy", "127.0.0.1");
  platform::TransferHandle curl = platform::TransferHandle::create();
  ASSERT_TRUE(curl);
  const std::string url = server().echoUrl();
  long status = 0;

  EXPECT_EQ(get(curl, url, ProxyDecision(), &status), CURLE_OK);
  EXPECT_EQ(status, 200);

  // A proxy that refuses is a failure at once, not a wait for the connect
  // limit.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get(curl, url, proxied(kRefusingProxy), &status),
            CURLE_COULDNT_CONNECT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  EXPECT_EQ(get(curl, url, ProxyDecision(), &status), CURLE_OK);
  EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace korvel
