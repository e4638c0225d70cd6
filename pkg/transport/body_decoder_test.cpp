/*
 * Feeds compressed and plain bodies through a BodyDecoder and compares the outcome with the
 * expected body or the exact error text. One helper runs the whole sequence of choosing, feeding
 * and finishing, and the piece size varies to show that splits on the wire do not change the
 * result.
 */
#include "pkg/transport/body_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/compress.h"

namespace transport {
namespace {

using test_support::gzipped;
using test_support::zlibbed;

// The body decoded from wire fed in pieces of `piece` bytes, or the error's message.
std::string decoded(std::string_view encoding, const std::string& wire, std::size_t piece) {
  auto decoder = BodyDecoder::ForEncoding(encoding);
  if (!decoder) return decoder.error().Message();
  std::string body;
  // An empty wire skips the loop, so finish is then called on a decoder that was never fed.
  for (std::size_t at = 0; at < wire.size(); at += piece) {
    const std::size_t size = std::min(piece, wire.size() - at);
    if (auto fed = decoder->feed(wire.data() + at, size, body); !fed) return fed.error().Message();
  }
  if (auto finished = decoder->finish(); !finished) return finished.error().Message();
  return body;
}

TEST(BodyDecoder, DecodesWhatWasOfferedInPiecesOfAnySize) {
  // The text is 100013 bytes long, so inflating it fills the decoder's 16 KiB buffer several
  // times.
  const std::string json = R"({"output":")" + std::string(100000, 'x') + R"("})";
  const struct {
    const char* encoding;
    std::string wire;
    std::string body;
  } cases[] = {
      {"", json, json},
      {"identity", json, json},
      {" GZip ", gzipped(json), json},
      {"x-gzip", gzipped(json), json},
      {"deflate", zlibbed(json), json},
      // Members of a gzip stream follow one another.
      {"gzip", gzipped("{\"a\":") + gzipped("1}"), "{\"a\":1}"},
      // An empty body has nothing to end, whatever its encoding.
      {"gzip", "", ""},
  };
  for (const auto& c : cases) {
    // Pieces of one byte split the gzip header, the data and the trailer at each possible place.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64 * 1024}}) {
      EXPECT_EQ(decoded(c.encoding, c.wire, piece), c.body) << c.encoding << " by " << piece;
    }
  }
}

TEST(BodyDecoder, RefusesBodiesThatAreNotWhatTheyClaim) {
  const std::string gzip = gzipped("{\"output\":\"b2s=\"}");
  std::string flipped = gzip;
  // A gzip member ends with a four-byte CRC and a four-byte length, so this hits the CRC's third
  // byte. Cutting four bytes, as a case below does, removes just the length.
  flipped[flipped.size() - 6] ^= 0x20;  // the CRC no longer matches
  const struct {
    const char* encoding;
    std::string wire;
    const char* error;
  } cases[] = {
      {"br", "x", "decode: the reply's Content-Encoding \"br\" was not offered"},
      {"gzip", gzip.substr(0, gzip.size() - 4),
       "decode: the gzip body is cut short (its end and checksum are missing)"},
      {"gzip", flipped, "decode: the gzip body is corrupt (incorrect data check)"},
      {"gzip", "not gzip at all", "decode: the gzip body is corrupt (incorrect header check)"},
      {"deflate", zlibbed("{}") + "more",
       "decode: the deflate body is corrupt (data after its end)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decoded(c.encoding, c.wire, 5), c.error) << c.encoding;
  }
}

}  // namespace
}  // namespace transport
