// Reply bodies off the wire are outside input. The first byte chooses the Content-Encoding and
// the second the size of the pieces the body arrives in; the rest is the body. Whatever the
// bytes, the decoder gives the same result however the body is cut, every error is one safe
// line of the layer that failed, and the decoded body stays within the reply limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/one_line.h"
#include "pkg/transport/body_decoder.h"
#include "pkg/transport/transport.h"

namespace {

constexpr std::string_view kEncodings[] = {"", "identity", "gzip", "x-gzip", "deflate", "br"};

struct Decoded {
  std::string body;
  std::string error;  // empty when the body decoded
  bool operator==(const Decoded&) const = default;
};

Decoded decode(std::string_view encoding, std::string_view wire, std::size_t piece) {
  auto decoder = transport::BodyDecoder::ForEncoding(encoding);
  if (!decoder) return {"", decoder.error().Message()};
  std::string body;
  for (std::size_t at = 0; at < wire.size(); at += piece) {
    const std::size_t size = std::min(piece, wire.size() - at);
    if (auto fed = decoder->feed(wire.data() + at, size, body); !fed) {
      return {"", fed.error().Message()};
    }
    if (body.size() > transport::kMaxReplyBytes) std::abort();
  }
  if (auto finished = decoder->finish(); !finished) return {"", finished.error().Message()};
  return {std::move(body), ""};
}

void requireLayerLine(const Decoded& decoded) {
  if (decoded.error.empty()) return;
  if (!isOneSafeLine(decoded.error)) std::abort();
  if (!decoded.error.starts_with("decode: ") && !decoded.error.starts_with("read: ")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view encoding = kEncodings[data[0] % std::size(kEncodings)];
  const std::size_t piece = 1 + data[1] % 64;
  const std::string_view wire(reinterpret_cast<const char*>(data) + 2, size - 2);
  const Decoded whole = decode(encoding, wire, wire.size() + 1);
  requireLayerLine(whole);
  if (decode(encoding, wire, piece) != whole) std::abort();
  return 0;
}
