// What a credential helper prints is outside input: the replies to `get` and `list`. Nothing
// crashes, and credentials that were read write back to a text that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pkg/credential_helper/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  if (auto credentials = credential_helper::DecodeCredentials(reply)) {
    const auto again =
        credential_helper::DecodeCredentials(credential_helper::EncodeCredentials(*credentials));
    if (!again || !(*again == *credentials)) std::abort();
  }
  (void)credential_helper::DecodeEntries(reply);
  return 0;
}
