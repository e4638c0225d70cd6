/*
 * Checks parsing, the loopback test, containment and bracketing against literal texts. Most cases
 * sit next to a boundary or differ from a valid text in one detail, so a loosened rule shows up as
 * a named failure.
 */
#include "pkg/netaddr/netaddr.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// A text that does not parse is recorded as a failure, and the test goes on with the all-zero IPv6
// address. ASSERT_TRUE is not possible here because the function returns a value.
netaddr::Address address(std::string_view text) {
  auto parsed = netaddr::ParseAddress(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(netaddr::Address{});
}

// Covers too few and too many parts, an out-of-range part, a leading zero, a blank, a zone, a name
// and a prefix length. The long text has more groups than the eight of an IPv6 address.
TEST(ParseAddress, RejectsWhatIsNotAnAddress) {
  for (std::string_view text :
       {"", "1.2.3", "1.2.3.4.5", "256.0.0.1", "01.2.3.4", " 1.2.3.4", "fe80::1%eth0", "fe80:::1",
        "localhost", "1.2.3.4/8", "0000:0000:0000:0000:0000:0000:0000:0000:0000:0000:0000:0000"}) {
    auto parsed = netaddr::ParseAddress(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_NE(parsed.error().Message().find("invalid IP address"), std::string::npos);
  }
}

TEST(IsLoopback, TheLoopbackRangesOnly) {
  const struct {
    std::string_view address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"126.255.255.255", false},
      {"128.0.0.1", false},
      {"::1", true},
      {"::2", false},
      {"::", false},
      {"::ffff:127.0.0.1", true},
      {"::ffff:10.0.0.1", false},
      {"::127.0.0.1", false},  // the old IPv4-compatible form is not a mapping
      {"10.0.0.1", false},
      {"fe80::1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(netaddr::IsLoopback(address(c.address)), c.loopback) << c.address;
  }
}

TEST(ParseNetwork, ClearsHostBits) {
  auto network = netaddr::ParseNetwork("10.1.2.3/8");
  ASSERT_TRUE(network.has_value());
  EXPECT_EQ(network->address.bytes, address("10.0.0.0").bytes);
  EXPECT_TRUE(network->Contains(address("10.200.0.1")));

  // The length is written in IPv6 bits but stored in IPv4 bits, so the range accepts plain IPv4
  // addresses.
  auto mapped = netaddr::ParseNetwork("::ffff:192.168.0.0/112");
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(mapped->prefixBits, 16);
  EXPECT_TRUE(mapped->Contains(address("192.168.44.1")));

  auto all = netaddr::ParseNetwork("0.0.0.0/0");
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->Contains(address("203.0.113.9")));
  EXPECT_FALSE(all->Contains(address("2001:db8::1")));

  auto odd = netaddr::ParseNetwork("fe80::/10");
  ASSERT_TRUE(odd.has_value());
  // The prefix ends inside byte 1, whose mask is 0xC0: 0xBF masks to 0x80 and matches, while 0xC0
  // stays 0xC0 and does not.
  EXPECT_TRUE(odd->Contains(address("febf:ffff::1")));
  EXPECT_FALSE(odd->Contains(address("fec0::1")));
}

TEST(ParseNetworks, NamesTheFirstRangeThatDoesNotParse) {
  const std::string_view bad[] = {"10.0.0.0",    "10.0.0.0/",   "10.0.0.0/33", "10.0.0.0/-1",
                                  "10.0.0.0/+8", "10.0.0.0/08", "10.0.0.0/8 ", "::1/129",
                                  "300.0.0.0/8", "fe80::/1x",   "/8",          ""};
  for (std::string_view text : bad) {
    // The last entry is invalid too, so the expected message also shows that parsing stops at the
    // first bad range.
    const std::string_view texts[] = {"127.0.0.0/8", text, "also/bad"};
    auto parsed = netaddr::ParseNetworks(texts);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().Message(), "parse error on \"" + std::string(text) +
                                            "\": invalid CIDR address: " + std::string(text));
  }

  // The quoted part escapes the quote, the backslash and the newline. The reason after it repeats
  // the text unescaped, so only the start is compared.
  const std::string_view quoted[] = {"a\"b\\c\n"};
  auto parsed = netaddr::ParseNetworks(quoted);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().Message().rfind(R"(parse error on "a\"b\\c\x0a": )", 0), 0u)
      << parsed.error().Message();
}

TEST(BracketedHost, OnlyIpv6AddressesGetBrackets) {
  EXPECT_EQ(netaddr::BracketedHost("::1"), "[::1]");
  // A zone is accepted here although ParseAddress rejects it, since the host is not parsed.
  EXPECT_EQ(netaddr::BracketedHost("fe80::1%eth0"), "[fe80::1%eth0]");
  EXPECT_EQ(netaddr::BracketedHost("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(netaddr::BracketedHost("registry.example"), "registry.example");
}

}  // namespace
