#include "pkg/httpx/client.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "pkg/text/text.h"

namespace httpx {

const promutils::HistogramVec RequestDuration = promutils::MustRegister(promutils::NewHistogramVec(
    "request_duration_milliseconds", "A histogram of request latencies.", {"host"}));

namespace {

constexpr std::array<std::string_view, 8> kPrivateRangeTexts{
    "127.0.0.0/8",    "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16",
    "169.254.0.0/16", "::1/128",    "fe80::/10",     "fc00::/7",
};

constexpr std::array<std::uint8_t, 12> kV4MappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

std::vector<Network> parsePrivateNetworks() {
  auto parsed = ParseNetworks(kPrivateRangeTexts);
  if (!parsed) {
    // The ranges are fixed texts: one that does not parse means the program is broken, and
    // the exception stops the process at start-up with the message.
    throw std::logic_error(parsed.error().Message());
  }
  return std::move(*parsed);
}

}  // namespace

std::expected<Address, Error> ParseAddress(std::string_view text) {
  // inet_pton wants a terminated string; no address text is longer than this.
  char buffer[64];
  if (text.size() >= sizeof buffer) {
    return std::unexpected(Error{"invalid IP address: " + text::Quoted(text)});
  }
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';

  Address address;
  if (text.find(':') == std::string_view::npos) {
    if (inet_pton(AF_INET, buffer, address.bytes.data()) == 1) {
      address.isV4 = true;
      return address;
    }
  } else if (inet_pton(AF_INET6, buffer, address.bytes.data()) == 1) {
    if (std::equal(kV4MappedPrefix.begin(), kV4MappedPrefix.end(), address.bytes.begin())) {
      std::array<std::uint8_t, 16> v4{};
      std::copy(address.bytes.begin() + 12, address.bytes.end(), v4.begin());
      address.bytes = v4;
      address.isV4 = true;
    }
    return address;
  }
  return std::unexpected(Error{"invalid IP address: " + text::Quoted(text)});
}

std::expected<Network, Error> ParseNetwork(std::string_view text) {
  auto invalid = [&] {
    return std::unexpected(Error{"invalid CIDR address: " + std::string(text)});
  };
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return invalid();
  auto address = ParseAddress(text.substr(0, slash));
  if (!address) return invalid();

  std::string_view lengthText = text.substr(slash + 1);
  int bits = -1;
  auto [end, error] =
      std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), bits);
  // Digits only: no sign, no blanks, no leading zeros beyond a lone "0".
  bool digitsOnly = !lengthText.empty() && error == std::errc() &&
                    end == lengthText.data() + lengthText.size() && lengthText[0] != '+' &&
                    lengthText[0] != '-' && (lengthText.size() == 1 || lengthText[0] != '0');
  int maxBits = address->isV4 ? 32 : 128;
  // A mapped IPv4 address written in IPv6 form keeps the IPv6 prefix length.
  bool writtenAsV6 = text.substr(0, slash).find(':') != std::string_view::npos;
  if (address->isV4 && writtenAsV6) {
    if (bits < 96) return invalid();
    bits -= 96;
  }
  if (!digitsOnly || bits < 0 || bits > maxBits) return invalid();

  Network network{*address, bits};
  for (int i = 0; i < 16; ++i) {
    int kept = std::clamp(bits - 8 * i, 0, 8);
    network.address.bytes[i] &= static_cast<std::uint8_t>(0xFF00u >> kept);
  }
  return network;
}

std::expected<std::vector<Network>, Error> ParseNetworks(std::span<const std::string_view> texts) {
  std::vector<Network> networks;
  networks.reserve(texts.size());
  for (std::string_view text : texts) {
    auto network = ParseNetwork(text);
    if (!network) {
      return std::unexpected(
          Error{"parse error on " + text::Quoted(text) + ": " + network.error().Message()});
    }
    networks.push_back(*network);
  }
  return networks;
}

bool Network::Contains(const Address& candidate) const {
  if (candidate.isV4 != address.isV4) return false;
  for (int i = 0; i < 16; ++i) {
    int kept = std::clamp(prefixBits - 8 * i, 0, 8);
    if (kept == 0) break;
    auto mask = static_cast<std::uint8_t>(0xFF00u >> kept);
    if ((candidate.bytes[i] & mask) != address.bytes[i]) return false;
  }
  return true;
}

const std::vector<Network> PrivateNetworks = parsePrivateNetworks();

bool IsLoopback(const Address& address) {
  // The first IPv4 and the first IPv6 range of the private ones.
  return PrivateNetworks[0].Contains(address) || PrivateNetworks[5].Contains(address);
}

bool IsPrivate(const Address& address) {
  for (const Network& network : PrivateNetworks) {
    if (network.Contains(address)) return true;
  }
  return false;
}

}  // namespace httpx
