/*
 * Converts between raw bytes and padded base64 text in the alphabet that ends in "-" and "_". Both
 * decoding functions share one loop, which overwrites its string with the result; the variant
 * taking a view runs it on a copy. Decoding looks characters up in a table built at compile time
 * from the alphabet the encoder indexes, so the two directions can't drift apart.
 */
#include "pkg/cli/base64url.h"

#include <array>
#include <cstdint>

namespace cli {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr uint8_t kInvalid = 0xFF;

// Stops at 64 so that the literal's closing NUL stays invalid.
constexpr std::array<uint8_t, 256> makeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (uint8_t index = 0; index < 64; ++index) {
    table[static_cast<unsigned char>(kAlphabet[index])] = index;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kDecodeTable = makeDecodeTable();

std::unexpected<errors::Error> illegalAt(size_t position) {
  return errors::Failure(
      errors::Error("illegal base64 data at input byte " + std::to_string(position)));
}

}  // namespace

errors::Result<std::string> DecodeBase64URL(std::string_view text) {
  std::string out(text);
  if (auto decoded = DecodeBase64URLInPlace(out); !decoded) return errors::Failure(decoded.error());
  return out;
}

// On failure the text may already be partly overwritten, so a caller must not reuse it. Error
// positions count skipped line breaks too.
errors::Result<void> DecodeBase64URLInPlace(std::string& text) {
  // Every four bytes read give at most three written, so the writes never overtake the reads.
  std::string& out = text;
  size_t written = 0;
  uint32_t quantum = 0;  // the sextets of the group being read
  int filled = 0;        // sextets in the group so far
  int padding = 0;       // "=" seen in the group so far
  bool ended = false;    // a padded group closed the text
  for (size_t at = 0; at < text.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // Comes before the check on ended, so line breaks may still follow the padding.
    if (c == '\r' || c == '\n') continue;
    if (ended) return illegalAt(at);
    if (c == '=') {
      // Padding stands only in the last two places of a group of at least two sextets.
      if (filled + padding < 2) return illegalAt(at);
      ++padding;
      if (filled + padding == 4) {
        if (filled == 2) {
          // Two sextets hold 12 bits, of which the top 8 are the byte: "QQ==" gives 16 and 16,
          // quantum 1040, and 1040 >> 4 is 65, "A".
          out[written++] = static_cast<char>(quantum >> 4);
        } else {
          out[written++] = static_cast<char>(quantum >> 10);
          out[written++] = static_cast<char>((quantum >> 2) & 0xFF);
        }
        ended = true;
      }
      continue;
    }
    const uint8_t value = kDecodeTable[c];
    if (value == kInvalid || padding > 0) return illegalAt(at);
    quantum = (quantum << 6) | value;
    if (++filled == 4) {
      out[written++] = static_cast<char>(quantum >> 16);
      out[written++] = static_cast<char>((quantum >> 8) & 0xFF);
      out[written++] = static_cast<char>(quantum & 0xFF);
      quantum = 0;
      filled = 0;
    }
  }
  // Padding is required: "QQ" alone fails at position 2.
  if (!ended && filled + padding > 0) return illegalAt(text.size());
  // Shrinks only now, since the loop and the check above need the original length.
  out.resize(written);
  return {};
}

std::string EncodeBase64URL(std::string_view data) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve 6 / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t at = 0;
  const auto byte = [&](size_t index) -> uint32_t {
    return static_cast<unsigned char>(data[index]);
  };
  for (; at + 3 <= data.size(); at += 3) {
    const uint32_t group = byte(at) << 16 | byte(at + 1) << 8 | byte(at + 2);
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  const size_t rest = data.size() - at;
  if (rest > 0) {
    // Missing bytes count as zero bits.
    const uint32_t group = byte(at) << 16 | (rest == 2 ? byte(at + 1) << 8 : 0);
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 63];
    out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace cli
