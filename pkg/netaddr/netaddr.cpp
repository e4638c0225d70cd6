/*
 * Turns address and CIDR text into fixed 16-byte values and answers questions about them by
 * comparing bytes. ParseNetworks calls ParseNetwork for each text, which hands the part before the
 * slash to ParseAddress, where inet_pton does the reading. IPv4 occupies the first four bytes with
 * the rest zero, so one byte-wise mask serves both families. Contains relies on the host bits that
 * ParseNetwork has already cleared.
 */
#include "pkg/netaddr/netaddr.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "pkg/text/text.h"

namespace netaddr {

namespace {

constexpr std::array<std::uint8_t, 12> kV4MappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// The mask of byte `index` of an address under a prefix of `bits`.
std::uint8_t maskOfByte(int bits, int index) {
  // The clamp gives whole bytes inside the prefix 8 kept bits and bytes beyond it 0. For 20 bits,
  // byte 2 keeps 4, and 0xFF00 >> 4 cut to its low byte is 0xF0.
  const int kept = std::clamp(bits - 8 * index, 0, 8);
  return static_cast<std::uint8_t>(0xFF00u >> kept);
}

}  // namespace

errors::Result<Address> ParseAddress(std::string_view text) {
  // inet_pton wants a terminated string; no address text is longer than this.
  char buffer[64];
  // At most 63 characters pass, which leaves room for the terminator.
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
    // The last four bytes move to the front and the rest become zero, so the result equals the one
    // read from dotted form.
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

errors::Result<Network> ParseNetwork(std::string_view text) {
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
  for (int i = 0; i < 16; ++i) network.address.bytes[i] &= maskOfByte(bits, i);
  return network;
}

errors::Result<std::vector<Network>> ParseNetworks(std::span<const std::string_view> texts) {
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
    const std::uint8_t mask = maskOfByte(prefixBits, i);
    // Masks only shrink from byte to byte, so the first zero one ends the comparison; a prefix of
    // 0 contains every address of its family.
    if (mask == 0) break;
    // Only the candidate is masked, so a Network filled in by hand must have its host bits cleared
    // too.
    if ((candidate.bytes[i] & mask) != address.bytes[i]) return false;
  }
  return true;
}

bool IsLoopback(const Address& address) {
  if (address.isV4) return address.bytes[0] == 127;
  constexpr std::array<std::uint8_t, 16> kV6Loopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 1};
  return address.bytes == kV6Loopback;
}

std::string BracketedHost(std::string_view host) {
  return host.find(':') != std::string_view::npos ? text::Concat({"[", host, "]"})
                                                  : std::string(host);
}

}  // namespace netaddr
