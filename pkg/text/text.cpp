#include "pkg/text/text.h"

#include <cstdio>

namespace text {

namespace {

void appendByteEscape(std::string& out, unsigned char byte) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
  out += escaped;
}

std::string escape(std::string_view bytes, std::size_t limit, bool escapeQuote) {
  std::string out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t length = Utf8SequenceLength(bytes.substr(at));
    if (at + (length == 0 ? 1 : length) > limit) {
      out += "\xe2\x80\xa6";  // …
      break;
    }
    const auto first = static_cast<unsigned char>(bytes[at]);
    if (length == 0 || first < 0x20 || first == 0x7f) {
      appendByteEscape(out, first);
    } else if (length == 2 && first == 0xc2 && static_cast<unsigned char>(bytes[at + 1]) < 0xa0) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x",
                    static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])));
      out += escaped;
    } else if (first == '\\' || (escapeQuote && first == '"')) {
      out += '\\';
      out += static_cast<char>(first);
    } else {
      out.append(bytes.substr(at, length));
    }
    at += length == 0 ? 1 : length;
  }
  return out;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view bytes) {
  if (bytes.empty()) return 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xbf;  // allowed range of the second byte
  if (first >= 0xc2 && first <= 0xdf) {
    length = 2;
  } else if (first >= 0xe0 && first <= 0xef) {
    length = 3;
    if (first == 0xe0) low = 0xa0;   // overlong
    if (first == 0xed) high = 0x9f;  // surrogates
  } else if (first >= 0xf0 && first <= 0xf4) {
    length = 4;
    if (first == 0xf0) low = 0x90;   // overlong
    if (first == 0xf4) high = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  }
  return length;
}

std::string ReplaceInvalidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t length = Utf8SequenceLength(bytes.substr(at));
    if (length == 0) {
      out += "\xef\xbf\xbd";
      ++at;
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::string Escaped(std::string_view bytes, std::size_t limit) {
  return escape(bytes, limit, false);
}

std::string Quoted(std::string_view bytes, std::size_t limit) {
  return "\"" + escape(bytes, limit, true) + "\"";
}

std::string JsonParserMessage(std::string_view what) {
  if (what.starts_with('[')) {
    if (const auto end = what.find("] "); end != std::string_view::npos)
      what.remove_prefix(end + 2);
  }
  constexpr std::string_view kLastRead = "last read: '";
  const auto quoted = what.find(kLastRead);
  if (quoted == std::string_view::npos) return Escaped(what, what.size());
  std::string_view input = what.substr(quoted + kLastRead.size());
  if (input.ends_with('\'')) input.remove_suffix(1);
  return Escaped(what.substr(0, quoted + kLastRead.size()), what.size()) + Escaped(input) + "'";
}

}  // namespace text
