// Shared definitions for the service's outgoing HTTP traffic, not an HTTP client: IP addresses
// and CIDR networks (parsing, containment), the fixed loopback, private and link-local ranges
// with a test against them, and the latency histogram of outgoing requests. The ranges and the
// histogram are made before main and read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <expected>
#include "pkg/errors/errors.h"
#include "pkg/promutils/prometheus.h"

namespace httpx {

// Latency of the service's outgoing HTTP requests, in milliseconds, by host.
extern const promutils::HistogramVec RequestDuration;

// An IPv4 or IPv6 address; IPv4 addresses are held in 4 bytes, IPv6 ones in 16.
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
std::expected<Address, Error> ParseAddress(std::string_view text);

// Reads a network in CIDR notation ("10.0.0.0/8", "fe80::/10").
std::expected<Network, Error> ParseNetwork(std::string_view text);

// Reads every range, in order. The first one that does not parse fails the whole list with
// "parse error on \"<text>\": <reason>".
std::expected<std::vector<Network>, Error> ParseNetworks(std::span<const std::string_view> texts);

// Loopback, private and link-local ranges, five IPv4 then three IPv6, parsed at start-up.
extern const std::vector<Network> PrivateNetworks;

// Whether `address` is a loopback address (127.0.0.0/8 or ::1).
bool IsLoopback(const Address& address);

// Whether `address` lies in one of the private networks.
bool IsPrivate(const Address& address);

}  // namespace httpx
