#include "pkg/httpx/client.h"

#include <array>
#include <stdexcept>
#include <string_view>

namespace httpx {

const promutils::HistogramVec RequestDuration = promutils::MustRegister(promutils::NewHistogramVec(
    "request_duration_milliseconds", "A histogram of request latencies.", {"host"}));

namespace {

constexpr std::array<std::string_view, 8> kPrivateRangeTexts{
    "127.0.0.0/8",    "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16",
    "169.254.0.0/16", "::1/128",    "fe80::/10",     "fc00::/7",
};

std::vector<netaddr::Network> parsePrivateNetworks() {
  auto parsed = netaddr::ParseNetworks(kPrivateRangeTexts);
  if (!parsed) {
    // The ranges are fixed texts: one that does not parse means the program is broken, and
    // the exception stops the process at start-up with the message.
    throw std::logic_error(parsed.error().Message());
  }
  return std::move(*parsed);
}

}  // namespace

const std::vector<netaddr::Network> PrivateNetworks = parsePrivateNetworks();

bool IsPrivate(const netaddr::Address& address) {
  for (const netaddr::Network& network : PrivateNetworks) {
    if (network.Contains(address)) return true;
  }
  return false;
}

}  // namespace httpx
