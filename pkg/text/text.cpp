/*
 * Text is decoded and encoded as UTF-8, escaped for messages and for JSON, and compared without
 * regard to ASCII case. DecodeRune is the base: the scanning, replacing and escaping loops learn
 * from it, directly or through Utf8SequenceLength, how far to move. An invalid byte counts as one
 * step, so these loops advance on any input and pick up again at the next byte. Nothing is shared
 * between calls.
 */
#include "pkg/text/text.h"

#include <cstdio>

namespace text {

namespace {

void appendByteEscape(std::string& out, unsigned char byte) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
  out += escaped;
}

// The limit counts input bytes, not the longer escaped output, and a character is not cut in half.
// With limit 4, "abc" and a two-byte character give "abc…", since 3 + 2 exceeds 4; input of
// exactly the limit gets no ellipsis.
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
      // The backslash is doubled in both modes, so a literal \x0a in the input stays distinct from
      // an escaped line break.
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

// Invalid input gives the replacement character with size 1, whereas a genuine U+FFFD has size 3;
// callers must check the size to tell them apart. Size 0 is returned for empty input only.
Rune DecodeRune(std::string_view bytes) {
  if (bytes.empty()) return {kReplacementCharacter, 0};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) return {first, 1};
  std::size_t size = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // c0 and c1 could only start overlong forms, and bytes above f4 only values past U+10FFFF, so
  // the ranges leave them out along with stray continuation bytes.
  if (first >= 0xc2 && first <= 0xdf) {
    size = 2, value = first & 0x1f, minimum = 0x80;
  } else if (first >= 0xe0 && first <= 0xef) {
    size = 3, value = first & 0x0f, minimum = 0x800;
  } else if (first >= 0xf0 && first <= 0xf4) {
    size = 4, value = first & 0x07, minimum = 0x10000;
  } else {
    return {kReplacementCharacter, 1};
  }
  if (bytes.size() < size) return {kReplacementCharacter, 1};
  for (std::size_t i = 1; i < size; ++i) {
    const unsigned char next = byte(i);
    if ((next & 0xc0) != 0x80) return {kReplacementCharacter, 1};
    // Each continuation byte adds six bits: e2 82 ac goes from 2 to 0x82 to 0x20ac, the euro sign.
    value = (value << 6) | (next & 0x3f);
  }
  // The minimum rejects overlong forms: e0 80 af decodes to 0x2f, below 0x800. Surrogates and
  // values past U+10FFFF can still be reached from valid lead bytes, so they are refused here.
  if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
    return {kReplacementCharacter, 1};
  }
  return {value, size};
}

// Zero stands for an invalid start and also for empty input, so callers that take it as invalid
// must pass at least one byte.
std::size_t Utf8SequenceLength(std::string_view bytes) {
  const Rune rune = DecodeRune(bytes);
  return rune.value == kReplacementCharacter && rune.size == 1 ? 0 : rune.size;
}

std::optional<std::size_t> FindInvalidUtf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(bytes.substr(at));
    if (length == 0) return at;
    at += length;
  }
  return std::nullopt;
}

// A surrogate or a value past U+10FFFF returns false before anything is appended. As an example of
// the split, 0xe9 becomes c3 a9.
bool AppendRune(std::string& out, char32_t value) {
  if (value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return false;
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xc0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3f));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xe0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (value & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (value & 0x3f));
  }
  return true;
}

// Each invalid byte gets its own U+FFFD: a sequence cut off after e2 82 yields two.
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

// The limit covers the text between the quotes. Inner double quotes are escaped so that they can't
// be taken for the closing one.
std::string Quoted(std::string_view bytes, std::size_t limit) {
  return Concat({"\"", escape(bytes, limit, true), "\""});
}

std::string Concat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string joined;
  joined.reserve(size);
  for (const std::string_view piece : pieces) joined.append(piece);
  return joined;
}

void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto needsEscape = [](unsigned char c) {
    // "<", ">" and "&" are legal in JSON but are escaped so that the result can't form markup
    // inside HTML. Bytes from 0x80 up stop the run only to be decoded; most characters are then
    // copied unchanged.
    return c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
  };
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t at = 0;
  while (at < s.size()) {
    // Plain runs, the bulk of any text, are copied at once.
    std::size_t end = at;
    while (end < s.size() && !needsEscape(static_cast<unsigned char>(s[end]))) ++end;
    out.append(s, at, end - at);
    at = end;
    if (at == s.size()) break;
    const auto c = static_cast<unsigned char>(s[at]);
    if (c >= 0x80) {
      const Rune rune = DecodeRune(s.substr(at));
      if (rune.value == 0x2028 || rune.value == 0x2029) {
        // These two separators are valid in JSON strings, but older JavaScript treats them as line
        // ends inside a literal.
        out += rune.value == 0x2028 ? "\\u2028" : "\\u2029";
      } else if (rune.value == kReplacementCharacter && rune.size == 1) {
        out += "\\ufffd";
      } else {
        out.append(s, at, rune.size);
      }
      at += rune.size;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
    ++at;
  }
  out += '"';
}

std::string JsonParserMessage(std::string_view what) {
  if (what.starts_with('[')) {
    if (const auto end = what.find("] "); end != std::string_view::npos)
      what.remove_prefix(end + 2);
  }
  // The library quotes the input it stopped at in single quotes at the end of its text ("last
  // read: '…'", "number overflow parsing '…'"); that part is outside text.
  const auto quoted = what.find('\'');
  // Without a quoted part at the end, the whole message is escaped under one limit. The last
  // condition covers a lone quote as the final character, where the length computed below would
  // wrap around.
  if (quoted == std::string_view::npos || !what.ends_with('\'') || quoted + 1 == what.size()) {
    return Escaped(what, 2 * kQuotedLimit);
  }
  // The 2 accounts for the opening and closing quotes: in "last read: 'ab'" the quote is at 11 and
  // the size is 15, which leaves 2 characters.
  const std::string_view input = what.substr(quoted + 1, what.size() - quoted - 2);
  // The input is shortened apart from the message, so a long input loses its own tail and the
  // closing quote is still added.
  return Escaped(what.substr(0, quoted + 1), 2 * kQuotedLimit) + Escaped(input) + "'";
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace text
