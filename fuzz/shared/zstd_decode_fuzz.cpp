// Decoding never crashes or overruns its limit, and what decodes encodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "pkg/iox/zstd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kLimit = 1 << 20;
  auto decoded = iox::Decode(std::span(data, size), kLimit);
  if (!decoded) return 0;
  if (decoded->size() > kLimit) std::abort();
  auto again = iox::Decode(iox::Encode(*decoded), kLimit);
  if (!again || *again != *decoded) std::abort();
  return 0;
}
