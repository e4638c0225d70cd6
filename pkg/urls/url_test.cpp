#include "pkg/urls/url.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/environment.h"

namespace urls {
namespace {

using test_support::lookupIn;

TEST(ParseURL, TakesHttpAndHttpsURLsApart) {
  struct Case {
    std::string url, scheme, host;
    int port;
    std::string target;
    bool address;
  };
  const Case cases[] = {
      {"http://a.example", "http", "a.example", 80, "/", false},
      {"HTTPS://A.Example:8443/x/y?q=1#frag", "https", "a.example", 8443, "/x/y?q=1", false},
      {"https://a.example:/p", "https", "a.example", 443, "/p", false},
      {"http://user:pw@h/p", "http", "h", 80, "/p", false},
      {"http://[::1]:9/", "http", "::1", 9, "/", true},
      {"http://127.0.0.1:8484/api", "http", "127.0.0.1", 8484, "/api", true},
      {"http://h?x", "http", "h", 80, "/?x", false},
      {"http://h//api/v1/cli", "http", "h", 80, "//api/v1/cli", false},
      // Escapes stand as they are; UTF-8 is escaped.
      {"http://h/a%2Fb%20c", "http", "h", 80, "/a%2Fb%20c", false},
      {"http://h/caf\xC3\xA9", "http", "h", 80, "/caf%C3%A9", false},
  };
  for (const auto& testCase : cases) {
    auto parsed = ParseURL(testCase.url);
    ASSERT_TRUE(parsed) << testCase.url << ": " << parsed.error().Message();
    EXPECT_EQ(parsed->scheme, testCase.scheme);
    EXPECT_EQ(parsed->host, testCase.host);
    EXPECT_EQ(parsed->port, testCase.port);
    EXPECT_EQ(parsed->target, testCase.target);
    EXPECT_EQ(parsed->hostIsAddress, testCase.address) << testCase.url;
  }
}

TEST(ParseURL, RefusesWhatCannotBeRequested) {
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://127.0.0.1/api", "unsupported protocol scheme \"ftp\""},
      {"127.0.0.1:8080/api",
       "missing protocol scheme (the URL must start with http:// or https://)"},
      {"localhost:8080", "unsupported protocol scheme \"localhost\""},
      {"", "missing protocol scheme (the URL must start with http:// or https://)"},
      {"http://h/a b", "invalid character in URL"},
      {"http://h/a\r\nX-Evil: 1", "invalid character in URL"},
      {"http://127.0.0.1:99999/", "invalid port \"99999\""},
      {"http://127.0.0.1:0/", "invalid port \"0\""},
      {"http:///api", "missing host"},
      {"http://a,b/", "invalid host \"a,b\""},
      {"http://h%0d%0a/", "invalid host \"h%0d%0a\""},
      {"http://[::1]\xc6x/api",
       "invalid URL (the host must be followed by \"/\", \"?\" or the end)"},
  };
  for (const auto& [url, error] : cases) {
    auto parsed = ParseURL(url);
    ASSERT_FALSE(parsed) << url;
    EXPECT_EQ(parsed.error().Message(), error) << url;
  }
}

TEST(ResolveLocation, FollowsTheURLStandard) {
  const std::string base = "https://svc.example/api/v1/cli?x=1";
  const std::pair<std::string, std::string> cases[] = {
      {"../up", "https://svc.example/api/up"},
      {"./next", "https://svc.example/api/v1/next"},
      {"/a/./b/../c", "https://svc.example/a/c"},
      {"?y=2", "https://svc.example/api/v1/cli?y=2"},
      {"", "https://svc.example/api/v1/cli?x=1"},
      {"//other.example/p", "https://other.example/p"},
      {"http://Other.example:81/p#frag", "http://Other.example:81/p"},
      // Escapes are not decoded before use.
      {"/a%2Fb/%20/%26", "https://svc.example/a%2Fb/%20/%26"},
      {"/caf\xC3\xA9 x", "https://svc.example/caf%C3%A9%20x"},
  };
  for (const auto& [location, resolved] : cases) {
    auto next = ResolveLocation(base, location);
    ASSERT_TRUE(next) << location << ": " << next.error().Message();
    EXPECT_EQ(*next, resolved) << location;
  }
}

TEST(ResolveLocation, RefusesControlCharactersWithoutPrintingThem) {
  const std::string base = "https://svc.example/api/v1/cli";
  const std::pair<std::string, std::string> cases[] = {
      {"/a\r\nSet-Cookie: x",
       "\"/a\\x0d\\x0aSet-Cookie: x\": the Location holds control characters"},
      {"/a\x1b]0;title\x07", "\"/a\\x1b]0;title\\x07\": the Location holds control characters"},
      {"/a%0D%0ASet-Cookie:%20x",
       "\"/a%0D%0ASet-Cookie:%20x\": the Location holds encoded control characters"},
      {"/a%7f", "\"/a%7f\": the Location holds encoded control characters"},
      {"//h%00st/", "\"//h%00st/\": the Location holds encoded control characters"},
      {"http://[zz/", "\"http://[zz/\": not a URL"},
      // A port that is not digits, before a path without its "/".
      {"http://h:../p", "\"http://h:../p\": not a URL"},
  };
  for (const auto& [location, error] : cases) {
    auto next = ResolveLocation(base, location);
    ASSERT_FALSE(next) << location;
    EXPECT_TRUE(next.error().Message().starts_with("redirect to " + error))
        << next.error().Message();
    for (unsigned char c : next.error().Message()) EXPECT_GE(c, 0x20) << next.error().Message();
  }
}

TEST(ProxyFor, FollowsTheEnvironmentExceptForLocalAndExemptHosts) {
  struct Case {
    std::string url;
    std::map<std::string, std::string> environment;
    std::optional<Proxy> proxy;
  };
  const Proxy plain{"proxy.example", 3128, "", ""};
  const Proxy p1{"p", 1, "", ""};
  const std::map<std::string, std::string> both = {{"http_proxy", "http://proxy.example:3128"},
                                                   {"HTTPS_PROXY", "proxy.example:3128"}};
  const auto with = [](std::string name, std::string value) {
    return std::map<std::string, std::string>{{"http_proxy", "http://p:1"},
                                              {"https_proxy", "http://p:1"},
                                              {std::move(name), std::move(value)}};
  };
  const Case cases[] = {
      {"http://svc.example/", {}, std::nullopt},
      {"http://svc.example/", both, plain},
      {"https://svc.example/", both, plain},
      {"https://svc.example/", {{"http_proxy", "http://p:1"}}, std::nullopt},
      {"https://svc.example/", {{"https_proxy", "http://p:1"}, {"HTTPS_PROXY", "http://q:2"}}, p1},
      {"http://svc.example/",
       {{"HTTP_PROXY", "http://u%40x:p%3Aw@p"}},
       Proxy{"p", 80, "u@x", "p:w"}},
      {"http://localhost:8484/", both, std::nullopt},
      {"http://127.0.0.9/", both, std::nullopt},
      {"http://[::1]/", both, std::nullopt},
      {"http://[::ffff:127.0.0.1]/", both, std::nullopt},
      {"http://svc.example/", with("no_proxy", "*"), std::nullopt},
      {"http://a.svc.example/", with("NO_PROXY", "x, .svc.example"), std::nullopt},
      {"http://a.svc.example/", with("no_proxy", "*.svc.example"), std::nullopt},
      {"http://svc.example/", with("no_proxy", "svc.example"), std::nullopt},
      {"http://notsvc.example/", with("no_proxy", "svc.example"), p1},
      {"http://svc.example:8080/", with("no_proxy", "svc.example:80"), p1},
      {"http://svc.example:80/", with("no_proxy", "svc.example:80"), std::nullopt},
      // Address ranges in CIDR form, and single addresses.
      {"http://10.1.2.3/", with("no_proxy", "10.0.0.0/8"), std::nullopt},
      {"http://11.1.2.3/", with("no_proxy", "10.0.0.0/8"), p1},
      {"https://192.168.1.77/", with("no_proxy", "x.example, 192.168.1.64/26"), std::nullopt},
      {"https://192.168.1.128/", with("no_proxy", "192.168.1.64/26"), p1},
      {"http://10.0.0.1/", with("no_proxy", "0.0.0.0/0"), std::nullopt},
      {"http://10.0.0.1/", with("no_proxy", "10.0.0.1"), std::nullopt},
      {"http://[fd00::5]/", with("no_proxy", "fd00::/8"), std::nullopt},
      {"http://[fd00::5]/", with("no_proxy", "[fd00::5]:80"), std::nullopt},
      {"http://[fe80::5]/", with("no_proxy", "fd00::/8, 10.0.0.0/8"), p1},
      // A range is not a name, and a name not a range; broken ranges exempt nothing.
      {"http://svc.example/", with("no_proxy", "10.0.0.0/8"), p1},
      {"http://10.0.0.1/", with("no_proxy", "10.0.0.0/33, 10.0.0.0/x, /8, 10.0.0.0/"), p1},
  };
  for (const auto& testCase : cases) {
    auto proxy = ProxyFor(*ParseURL(testCase.url), lookupIn(testCase.environment));
    ASSERT_TRUE(proxy) << testCase.url << ": " << proxy.error().Message();
    EXPECT_EQ(*proxy, testCase.proxy) << testCase.url;
  }
}

TEST(ProxyFor, NamesAnUnusableProxyWithoutItsPassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"socks5://p:1080", "proxy \"socks5://p:1080\": unsupported proxy scheme \"socks5\""},
      {"https://u:secret@p:1", "proxy \"https://u:***@p:1\": unsupported proxy scheme \"https\""},
      {"http://u:secret@p:99999", "proxy \"http://u:***@p:99999\": invalid port \"99999\""},
      {"http://u:secret@p\r\nX: y",
       "proxy \"http://u:***@p\\x0d\\x0aX: y\": invalid character in the proxy URL"},
      {"http://[bad", "proxy \"http://[bad\": invalid proxy URL"},
  };
  for (const auto& [value, error] : cases) {
    auto proxy = ProxyFor(*ParseURL("https://svc.example/"), lookupIn({{"https_proxy", value}}));
    ASSERT_FALSE(proxy) << value;
    EXPECT_TRUE(proxy.error().Message().starts_with(error)) << proxy.error().Message();
    EXPECT_EQ(proxy.error().Message().find("secret"), std::string::npos);
  }
}

TEST(RedactedURL, HidesOnlyThePassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://u:pw@h/p?q=a:b@c", "http://u:***@h/p?q=a:b@c"},
      {"http://u@h/", "http://u@h/"},
      {"https://h/a:b@c", "https://h/a:b@c"},
      {"u:pw@h:1", "u:***@h:1"},
      {"http://a:b:c@d@h", "http://a:***@h"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(RedactedURL(url), shown) << url;
}

}  // namespace
}  // namespace urls
