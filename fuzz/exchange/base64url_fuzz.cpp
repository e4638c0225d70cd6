/*
 * Aborts when base64url coding loses bytes on a round trip, or when a refusal is worded
 * unexpectedly.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/cli/base64url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = cli::DecodeBase64URL(text);
  if (decoded) {
    // Bytes are compared, not texts, so input spelled unlike the encoder's own output still
    // passes.
    auto again = cli::DecodeBase64URL(cli::EncodeBase64URL(*decoded));
    if (!again || *again != *decoded) std::abort();
  } else if (decoded.error().Message().rfind("illegal base64 data at input byte ", 0) != 0) {
    // Searching back from position 0 matches only a prefix; the rest of the message goes
    // unchecked.
    std::abort();
  }
  // Whatever bytes come in, their encoding decodes back to them.
  auto roundTrip = cli::DecodeBase64URL(cli::EncodeBase64URL(text));
  if (!roundTrip || *roundTrip != text) std::abort();
  return 0;
}
