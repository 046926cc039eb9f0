// The macOS proxy exception rules: which hosts go around the system proxy.
#include "platform/proxy_bypass.h"

#include <gtest/gtest.h>

namespace tessary::platform {
namespace {

TEST(ProxyBypass, ExceptionRulesAsMacOSReadsThem) {
  // The system's default list plus a few written the way users write them.
  const ProxyExceptions settings{
      {"*.local", "169.254/16", " 10.0.0.0/8 ", "192.168.1.0/24", "*.Example.com", ".corp.test", "relay.internal",
       "203.0.113.7", "", "bogus/", "300.1/8", "1.2.3.4.5/8", "10.0.0.0/33"},
      false};
  struct Case {
    const char* host;
    bool direct;
  };
  const Case cases[] = {
      // "*." is subdomains only
      {"api.example.com", true},
      {"a.b.example.com", true},
      {"example.com", false},
      {"badexample.com", false},
      {"printer.local", true},
      {"local", false},
      // "." is the domain and its subdomains
      {"corp.test", true},
      {"x.corp.test", true},
      {"xcorp.test", false},
      // plain entries are exact, letter case ignored
      {"relay.internal", true},
      {"RELAY.internal", true},
      {"sub.relay.internal", false},
      {"203.0.113.7", true},
      {"203.0.113.8", false},
      // ranges, short forms included, for IPv4 hosts only
      {"169.254.169.254", true},
      {"169.255.0.1", false},
      {"10.1.2.3", true},
      {"10.255.255.255", true},
      {"11.0.0.1", false},
      {"192.168.1.77", true},
      {"192.168.2.1", false},
      {"10.example.net", false},
      {"010.1.2.3", false},   // not plain decimal: not an address a range can hold
      {"10.1.2", false},      // three parts: not an IPv4 host
      {"1.2.3.4", false},     // the malformed ranges match nothing
      {"[fe80::1]", false},
      // loopback always, and only loopback
      {"localhost", true},
      {"127.0.0.1", true},
      {"127.200.1.1", true},
      {"[::1]", true},
      {"127.example.net", false},
      {"api.velora.example", false},
      {"intranet", false},  // simple host names go direct only when the settings say so
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(bypasses_proxy(c.host, settings), c.direct) << c.host;
}

TEST(ProxyBypass, RangeEdgesAndSimpleHostNames) {
  EXPECT_TRUE(bypasses_proxy("8.8.8.8", {{"0.0.0.0/0"}, false}));
  EXPECT_TRUE(bypasses_proxy("10.0.0.1", {{"10/8"}, false}));
  EXPECT_TRUE(bypasses_proxy("10.1.2.3", {{"10.1.2.3/32"}, false}));
  EXPECT_FALSE(bypasses_proxy("10.1.2.4", {{"10.1.2.3/32"}, false}));
  EXPECT_TRUE(bypasses_proxy("10.9.9.9", {{"10.1.2.3/8"}, false}));  // host bits of the network ignored

  const ProxyExceptions simple{{}, true};
  EXPECT_TRUE(bypasses_proxy("intranet", simple));
  EXPECT_FALSE(bypasses_proxy("intranet.corp", simple));
  EXPECT_FALSE(bypasses_proxy("[fe80::1]", simple));
}

TEST(ProxyHostOf, TakesTheHostOutOfTheURL) {
  EXPECT_EQ(proxy_host_of("https://API.Velora.example:8443/v1/models?x#y"), "api.velora.example");
  EXPECT_EQ(proxy_host_of("http://user:pass@10.1.2.3/"), "10.1.2.3");
  EXPECT_EQ(proxy_host_of("http://[FE80::1]:80/"), "[fe80::1]");
  EXPECT_EQ(proxy_host_of("https://example.com"), "example.com");
  EXPECT_EQ(proxy_host_of("http://[::1"), "");
  EXPECT_EQ(proxy_host_of("example.com/path"), "");
}

}  // namespace
}  // namespace tessary::platform
