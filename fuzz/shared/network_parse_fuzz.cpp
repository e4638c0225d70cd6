// Addresses and networks parse or fail cleanly; a parsed network contains its own address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pkg/httpx/client.h"
#include "pkg/netaddr/netaddr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto address = netaddr::ParseAddress(text)) {
    (void)httpx::IsPrivate(*address);
    (void)netaddr::IsLoopback(*address);
  }
  if (auto network = netaddr::ParseNetwork(text)) {
    if (network->prefixBits < 0 || network->prefixBits > (network->address.isV4 ? 32 : 128)) {
      std::abort();
    }
    if (!network->Contains(network->address)) std::abort();
  }
  return 0;
}
