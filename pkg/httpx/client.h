// Shared definitions for the service's outgoing HTTP traffic, not an HTTP client: the fixed
// loopback, private and link-local ranges with a test against them, and the latency histogram
// of outgoing requests. Both are made before main and read-only afterwards. Addresses and
// ranges are read with pkg/netaddr.
#pragma once

#include <vector>

#include "pkg/netaddr/netaddr.h"
#include "pkg/promutils/prometheus.h"

namespace httpx {

// Latency of the service's outgoing HTTP requests, in milliseconds, by host.
extern const promutils::HistogramVec RequestDuration;

// Loopback, private and link-local ranges, five IPv4 then three IPv6, parsed at start-up.
extern const std::vector<netaddr::Network> PrivateNetworks;

// Whether address lies in one of the private networks.
bool IsPrivate(const netaddr::Address& address);

}  // namespace httpx
