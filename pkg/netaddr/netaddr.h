// IP addresses and CIDR networks: reading them from text, containment, and the loopback test.
// Shared by the client (which proxies no local address and reads ranges in no_proxy) and the
// service's definitions of private ranges; it carries no metrics and nothing made before main.
//
//   auto address = netaddr::ParseAddress("::ffff:127.0.0.1");
//   if (address && netaddr::IsLoopback(*address)) ...
//   auto network = netaddr::ParseNetwork("10.0.0.0/8");
//   if (network && network->Contains(*address)) ...
//   netaddr::BracketedHost("::1") + ":8080"        // "[::1]:8080"
//
// Everything here is a pure function of its arguments and safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/errors.h"

namespace netaddr {

// An IPv4 or IPv6 address; IPv4 addresses are held in the first 4 bytes, IPv6 ones in 16.
struct Address {
  std::array<std::uint8_t, 16> bytes{};
  bool isV4 = false;
};

// A network in CIDR notation: its address with the host bits cleared, and the prefix length.
struct Network {
  Address address;
  int prefixBits = 0;

  bool Contains(const Address& candidate) const;
};

using Error = errors::Error;

// Reads an IPv4 or IPv6 address. An IPv4-mapped IPv6 address (::ffff:a.b.c.d) reads as the
// IPv4 address it maps, so it is judged like that address.
errors::Result<Address> ParseAddress(std::string_view text);

// Reads a network in CIDR notation ("10.0.0.0/8", "fe80::/10").
errors::Result<Network> ParseNetwork(std::string_view text);

// Reads every range, in order. The first one that does not parse fails the whole list with
// "parse error on \"<text>\": <reason>".
errors::Result<std::vector<Network>> ParseNetworks(std::span<const std::string_view> texts);

// Whether address is a loopback address (127.0.0.0/8 or ::1).
bool IsLoopback(const Address& address);

// A host as a URL, a Host header or "host:port" writes it: an IPv6 address in brackets.
std::string BracketedHost(std::string_view host);

}  // namespace netaddr
