#include "pkg/httpx/client.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

httpx::Address address(std::string_view text) {
  auto parsed = httpx::ParseAddress(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(httpx::Address{});
}

TEST(PrivateNetworks, HoldsTheRangesInOrder) {
  struct Expected {
    std::string_view address;
    int bits;
  };
  const Expected expected[] = {
      {"127.0.0.0", 8},    {"10.0.0.0", 8}, {"172.16.0.0", 12}, {"192.168.0.0", 16},
      {"169.254.0.0", 16}, {"::1", 128},    {"fe80::", 10},     {"fc00::", 7},
  };
  ASSERT_EQ(httpx::PrivateNetworks.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& network = httpx::PrivateNetworks[i];
    EXPECT_EQ(network.address.bytes, address(expected[i].address).bytes) << i;
    EXPECT_EQ(network.prefixBits, expected[i].bits) << i;
    EXPECT_EQ(network.address.isV4, i < 5) << i;
  }
}

TEST(PrivateNetworks, TellsPrivateAddresses) {
  struct Case {
    std::string_view address;
    bool isPrivate;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"128.0.0.1", false},
      {"10.0.0.1", true},
      {"10.255.255.255", true},
      {"11.0.0.1", false},
      {"172.15.255.255", false},
      {"172.16.0.0", true},
      {"172.31.255.255", true},
      {"172.32.0.0", false},
      {"192.168.1.1", true},
      {"192.169.0.1", false},
      {"169.254.169.254", true},
      {"8.8.8.8", false},
      {"0.0.0.0", false},
      {"::1", true},
      {"::2", false},
      {"::", false},
      {"fe80::1", true},
      {"febf:ffff::1", true},
      {"fec0::1", false},
      {"fc00::1", true},
      {"fdff:1234::5", true},
      {"fe00::1", false},
      {"2001:db8::1", false},
      {"::ffff:10.1.2.3", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:8.8.8.8", false},
      {"::ffff:a9fe:a9fe", true},  // 169.254.169.254 in hex
      {"::10.0.0.1", false},       // the old IPv4-compatible form is not a mapping
  };
  for (const auto& c : cases) {
    EXPECT_EQ(httpx::IsPrivate(address(c.address)), c.isPrivate) << c.address;
  }
}

TEST(ParseAddress, RejectsWhatIsNotAnAddress) {
  for (std::string_view text :
       {"", "1.2.3", "1.2.3.4.5", "256.0.0.1", "01.2.3.4", " 1.2.3.4", "fe80::1%eth0", "fe80:::1",
        "localhost", "1.2.3.4/8", "0000:0000:0000:0000:0000:0000:0000:0000:0000:0000:0000:0000"}) {
    auto parsed = httpx::ParseAddress(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_NE(parsed.error().Message().find("invalid IP address"), std::string::npos);
  }
}

TEST(ParseNetwork, ClearsHostBits) {
  auto network = httpx::ParseNetwork("10.1.2.3/8");
  ASSERT_TRUE(network.has_value());
  EXPECT_EQ(network->address.bytes, address("10.0.0.0").bytes);
  EXPECT_TRUE(network->Contains(address("10.200.0.1")));

  auto mapped = httpx::ParseNetwork("::ffff:192.168.0.0/112");
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(mapped->prefixBits, 16);
  EXPECT_TRUE(mapped->Contains(address("192.168.44.1")));

  auto all = httpx::ParseNetwork("0.0.0.0/0");
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->Contains(address("203.0.113.9")));
  EXPECT_FALSE(all->Contains(address("2001:db8::1")));
}

TEST(ParseNetworks, NamesTheFirstRangeThatDoesNotParse) {
  const std::string_view bad[] = {"10.0.0.0",    "10.0.0.0/",   "10.0.0.0/33", "10.0.0.0/-1",
                                  "10.0.0.0/+8", "10.0.0.0/08", "10.0.0.0/8 ", "::1/129",
                                  "300.0.0.0/8", "fe80::/1x",   "/8",          ""};
  for (std::string_view text : bad) {
    const std::string_view texts[] = {"127.0.0.0/8", text, "also/bad"};
    auto parsed = httpx::ParseNetworks(texts);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().Message(), "parse error on \"" + std::string(text) +
                                            "\": invalid CIDR address: " + std::string(text));
  }

  const std::string_view quoted[] = {"a\"b\\c\n"};
  auto parsed = httpx::ParseNetworks(quoted);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().Message().rfind(R"(parse error on "a\"b\\c\x0a": )", 0), 0u)
      << parsed.error().Message();
}

}  // namespace
