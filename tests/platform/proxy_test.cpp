// The text rules of the proxy settings: the environment's variables and
// no_proxy list as libcurl reads them, the Windows manual setting and its
// bypass list, and the proxy's name for the log.

#include "platform/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace korvel {
namespace platform {
namespace {

TEST(ProxyRulesTest, AddressesGiveTheirSchemeAndHost) {
  const struct {
    const char* url;
    const char* scheme;  // null: not an address
    const char* host;
  } cases[] = {
      {"http://example.com/a/b?c", "http", "example.com"},
      {"HTTPS://User:Secret@Files.Example.com:8443/x", "https",
       "files.example.com"},
      {"http://[::1]:8080/", "http", "::1"},
      {"http://127.0.0.1:9/x", "http", "127.0.0.1"},
      {"http://host?q=a/b", "http", "host"},
      {"example.com/path", nullptr, nullptr},
      {"http:///path", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string scheme;
    std::string host;
    const bool read = urlSchemeAndHost(c.url, &scheme, &host);
    ASSERT_EQ(read, c.scheme != nullptr);
    if (read) {
      EXPECT_EQ(scheme, c.scheme);
      EXPECT_EQ(host, c.host);
    }
  }
}

TEST(ProxyRulesTest, NoProxyListsMatchAsLibcurlReadsThem) {
  const struct {
    const char* list;
    const char* host;
    bool match;
  } cases[] = {
      {"*", "anything.example", true},
      {"*, other", "anything.example", false},  // "*" only alone
      {"example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {".example.com", "www.example.com", true},
      {".example.com", "example.com", true},
      {"example.com.", "www.example.com.", true},
      {"example.com", "myexample.com", false},
      {"www.example.com", "example.com", false},
      {"EXAMPLE.com", "www.Example.COM", true},
      {"a.test,  b.test c.test", "c.test", true},
      {"a.test,,b.test", "b.test", true},
      {"example.com:8080", "example.com", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"10.0.0.0/8", "10.20.30.40", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/24", "192.168.1.77", true},
      {"192.168.1.0/33", "192.168.1.77", false},
      {"127.0.0", "127.0.0.1", false},  // a name entry never covers an IP
      {"::1", "::1", true},
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"0:0:0:0:0:0:0:1", "::1", true},
      {"", "example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host);
    EXPECT_EQ(noProxyMatches(c.list, c.host), c.match);
  }
}

TEST(ProxyRulesTest, TheEnvironmentDecidesByLibcurlsOrder) {
  using Variables = std::map<std::string, std::string>;
  const struct {
    const char* name;
    const char* url;
    Variables variables;
    const char* proxy;  // empty: direct
    bool configured;
  } cases[] = {
      {"nothing set", "http://a.test/", {}, "", false},
      {"http_proxy", "http://a.test/", {{"http_proxy", "p:1"}}, "p:1", true},
      // An upper-case HTTP_PROXY is never read.
      {"HTTP_PROXY", "http://a.test/", {{"HTTP_PROXY", "p:1"}}, "", false},
      {"HTTPS_PROXY", "https://a.test/", {{"HTTPS_PROXY", "p:2"}}, "p:2", true},
      {"lower case first",
       "https://a.test/",
       {{"https_proxy", "low:1"}, {"HTTPS_PROXY", "up:1"}},
       "low:1",
       true},
      {"scheme's own",
       "https://a.test/",
       {{"http_proxy", "h:1"}, {"https_proxy", "s:1"}},
       "s:1",
       true},
      {"not the other scheme's",
       "https://a.test/",
       {{"http_proxy", "h:1"}},
       "",
       false},
      {"all_proxy", "https://a.test/", {{"all_proxy", "all:1"}}, "all:1", true},
      {"ALL_PROXY", "http://a.test/", {{"ALL_PROXY", "ALL:1"}}, "ALL:1", true},
      {"empty counts as unset",
       "http://a.test/",
       {{"http_proxy", ""}, {"all_proxy", "all:1"}},
       "all:1",
       true},
      {"no_proxy bypasses",
       "http://a.test/",
       {{"http_proxy", "p:1"}, {"no_proxy", "a.test"}},
       "",
       true},
      {"NO_PROXY bypasses",
       "http://www.a.test/",
       {{"http_proxy", "p:1"}, {"NO_PROXY", "a.test"}},
       "",
       true},
      {"no_proxy before NO_PROXY",
       "http://a.test/",
       {{"http_proxy", "p:1"}, {"no_proxy", "b.test"}, {"NO_PROXY", "a.test"}},
       "p:1",
       true},
      {"credentials kept for libcurl",
       "http://a.test/",
       {{"http_proxy", "http://u:pw@p:1"}},
       "http://u:pw@p:1",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProxyDecision decision =
        proxyFromEnvironment(c.url, [&c](const char* name) {
          const auto found = c.variables.find(name);
          return found == c.variables.end() ? std::string() : found->second;
        });
    EXPECT_EQ(decision.proxy, c.proxy);
    EXPECT_EQ(decision.configured, c.configured);
    EXPECT_FALSE(decision.logonAuthentication);
  }
}

TEST(ProxyRulesTest, TheManualSettingGivesTheSchemesProxy) {
  const struct {
    const char* list;
    const char* scheme;
    const char* proxy;
  } cases[] = {
      {"proxy.corp:8080", "http", "http://proxy.corp:8080"},
      {"proxy.corp:8080", "https", "http://proxy.corp:8080"},
      {"proxy.corp", "http", "http://proxy.corp:80"},
      {"http=h.corp:1;https=s.corp:2", "http", "http://h.corp:1"},
      {"http=h.corp:1;https=s.corp:2", "https", "http://s.corp:2"},
      {"HTTPS=s.corp:2", "https", "http://s.corp:2"},
      {"http=h.corp:1", "https", ""},
      {"ftp=f.corp:1;all.corp:3", "https", "http://all.corp:3"},
      {"all.corp:3;https=s.corp:2", "https", "http://s.corp:2"},
      {"socks=s.corp:1080", "http", ""},
      {"http=http://h.corp:1 https=s.corp:2", "https", "http://s.corp:2"},
      {"http://h.corp:1", "http", "http://h.corp:1"},
      {"[fd00::1]:3128", "http", "http://[fd00::1]:3128"},
      {"", "http", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.scheme);
    EXPECT_EQ(manualProxyForScheme(c.list, c.scheme), c.proxy);
  }
}

TEST(ProxyRulesTest, BypassListsMatchWithWildcardsAndLocal) {
  const struct {
    const char* list;
    const char* scheme;
    const char* host;
    bool match;
  } cases[] = {
      {"<local>", "http", "intranet", true},
      {"<local>", "http", "intranet.corp", false},
      {"<local>", "http", "10.1.2.3", false},
      {"*.corp;<local>", "http", "files.corp", true},
      {"*.corp", "http", "corp", false},
      {"*.CORP", "http", "Files.corp", true},
      {"10.*", "https", "10.1.2.3", true},
      {"10.*", "https", "110.1.2.3", false},
      {"host?.corp", "http", "host7.corp", true},
      {"host?.corp", "http", "host.corp", false},
      {"a.corp; b.corp , c.corp", "http", "c.corp", true},
      {"https://*.corp", "https", "files.corp", true},
      {"https://*.corp", "http", "files.corp", false},
      {"exact.corp", "http", "exact.corp.example", false},
      {"*", "http", "anything", true},
      {"", "http", "anything", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host);
    EXPECT_EQ(bypassListMatches(c.list, c.scheme, c.host), c.match);
  }
}

TEST(ProxyRulesTest, TheManualSettingBypassesOrUsesTheProxyWithTheLogon) {
  const ProxyDecision proxied = proxyFromManualSetting(
      "https://files.example/a", "http=h:1;https=s:2", "*.corp;<local>");
  EXPECT_EQ(proxied.proxy, "http://s:2");
  EXPECT_TRUE(proxied.logonAuthentication);
  EXPECT_TRUE(proxied.configured);

  const ProxyDecision bypassed = proxyFromManualSetting(
      "http://intranet/a", "http=h:1;https=s:2", "*.corp;<local>");
  EXPECT_EQ(bypassed.proxy, "");
  EXPECT_TRUE(bypassed.configured);

  const ProxyDecision none =
      proxyFromManualSetting("ftp://files.example/a", "http=h:1", "");
  EXPECT_EQ(none.proxy, "");
  EXPECT_FALSE(none.configured);
}

TEST(ProxyRulesTest, TheLogNameHasNoCredentials) {
  const struct {
    const char* proxy;
    const char* shown;
  } cases[] = {
      {"http://user:secret@proxy.corp:3128", "http://proxy.corp:3128"},
      {"user:secret@proxy.corp:3128", "http://proxy.corp:3128"},
      {"http://us@er:p@ss:w@rd@proxy.corp:3128/", "http://proxy.corp:3128"},
      {"proxy.corp", "http://proxy.corp:1080"},
      {"HTTPS://proxy.corp", "https://proxy.corp:443"},
      {"socks5h://u:p@[fd00::1]:1080", "socks5h://[fd00::1]:1080"},
      {" http://proxy.corp:8080 ", "http://proxy.corp:8080"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    EXPECT_EQ(proxyDisplayName(c.proxy), c.shown);
  }
}

}  // namespace
}  // namespace platform
}  // namespace korvel
