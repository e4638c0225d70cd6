// Service replies (and, on the service's side, requests) are outside input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/one_line.h"
#include "pkg/cli/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto response = cli::DecodeResponse(body)) {
    // What was read writes back to an equal record.
    auto again = cli::DecodeResponse(cli::EncodeResponse(*response));
    if (!again || !(*again == *response)) std::abort();
  } else if (!isOneSafeLine(response.error().Message())) {
    std::abort();
  }
  if (auto login = cli::DecodeLoginReply(body); !login && !isOneSafeLine(login.error().Message())) {
    std::abort();
  }
  if (auto request = cli::DecodeRequest(body)) {
    auto again = cli::DecodeRequest(cli::EncodeRequest(*request));
    // Stray bytes are written as U+FFFD, so only valid texts come back unchanged.
    if (!again) std::abort();
  } else if (!isOneSafeLine(request.error().Message())) {
    std::abort();
  }
  return 0;
}
