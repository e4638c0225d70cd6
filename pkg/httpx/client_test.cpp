/*
 * Checks the parsed ranges entry by entry against the expected list, then the membership test on
 * addresses inside, at the edges of and just outside those ranges. Both tests turn their texts
 * into addresses with the same helper.
 */
#include "pkg/httpx/client.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

netaddr::Address address(std::string_view text) {
  // A text that does not parse fails the test but yields a default address, so the remaining cases
  // still run.
  auto parsed = netaddr::ParseAddress(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(netaddr::Address{});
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
  // Stops on a different size, since the loop indexes both lists.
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
  // The /12 range fixes the top four bits of the second byte, so 172.16 to 172.31 are inside and
  // 172.15 and 172.32 outside. Likewise fe80::/10 ends with febf. Mapped IPv4 addresses (::ffff:)
  // are judged as the IPv4 address they carry.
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

}  // namespace
