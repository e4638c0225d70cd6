// Character references in attribute values, decoded as the HTML tokenizer decodes them, so that
// the language inside an attribute (a script, a style, a URL) is read as the browser reads it.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "pkg/templates/render/context_internal.h"
#include "pkg/text/text.h"

namespace templates::render {
namespace {

struct NamedReference {
  std::string_view name;
  std::string_view text;
};

constexpr NamedReference kNamedReferences[] = {
#include "pkg/templates/render/character_references.inc"
};

constexpr std::size_t kLongestName = 32;

// What the code points 0x80 to 0x9F of a numeric reference stand for (windows-1252); 0 keeps
// the code point.
constexpr char32_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

const NamedReference* findName(std::string_view name) {
  auto found = std::lower_bound(
      std::begin(kNamedReferences), std::end(kNamedReferences), name,
      [](const NamedReference& entry, std::string_view key) { return entry.name < key; });
  return found != std::end(kNamedReferences) && found->name == name ? found : nullptr;
}

// The outcome of reading a reference at a '&'.
struct Reading {
  enum class Kind { kIncomplete, kLiteral, kDecoded } kind;
  std::size_t length = 1;  // characters consumed, the '&' included
  std::string text;        // kDecoded: what they stand for

  static Reading Incomplete() { return {Kind::kIncomplete, 0, {}}; }
  static Reading Literal() { return {Kind::kLiteral, 1, {}}; }
};

char32_t numericValue(std::uint32_t value) {
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  if (value >= 0x80 && value <= 0x9F && kWindows1252[value - 0x80] != 0) {
    return kWindows1252[value - 0x80];
  }
  return value;
}

// "&#...": decimal or, after x, hexadecimal digits and an optional ';'.
Reading readNumeric(std::string_view s, std::size_t at, bool last) {
  std::size_t i = at + 2;
  const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
  if (hex) ++i;
  const std::size_t digitsStart = i;
  std::uint32_t value = 0;
  while (i < s.size() && (hex ? text::HexDigitValue(s[i]) >= 0 : (s[i] >= '0' && s[i] <= '9'))) {
    value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + text::HexDigitValue(s[i]), 0x110000);
    ++i;
  }
  if (i == s.size() && !last) return Reading::Incomplete();
  if (i == digitsStart) return Reading::Literal();
  if (i < s.size() && s[i] == ';') ++i;
  Reading reading{Reading::Kind::kDecoded, i - at, {}};
  text::AppendRune(reading.text, numericValue(value));
  return reading;
}

// "&name": the longest name of the table; one without its ';' is left as it is when a letter,
// a digit or '=' follows, as attribute values require.
Reading readNamed(std::string_view s, std::size_t at, bool last) {
  const std::size_t start = at + 1;
  std::size_t end = start;
  while (end < s.size() && text::IsAsciiAlnum(s[end]) && end - start <= kLongestName) ++end;
  if (end == s.size() && !last && end - start <= kLongestName) return Reading::Incomplete();
  const std::size_t available = std::min(s.size() - start, kLongestName);
  for (std::size_t length = std::min(available, end - start + 1); length > 0; --length) {
    const NamedReference* found = findName(s.substr(start, length));
    if (found == nullptr) continue;
    const std::size_t after = start + length;
    if (!found->name.ends_with(';') && after < s.size() &&
        (text::IsAsciiAlnum(s[after]) || s[after] == '=')) {
      return Reading::Literal();
    }
    return {Reading::Kind::kDecoded, 1 + length, std::string(found->text)};
  }
  return Reading::Literal();
}

Reading readReference(std::string_view s, std::size_t at, bool last) {
  if (at + 1 >= s.size()) return last ? Reading::Literal() : Reading::Incomplete();
  if (s[at + 1] == '#') return readNumeric(s, at, last);
  return readNamed(s, at, last);
}

}  // namespace

void DecodeAttributeText(std::string& pending, std::string_view text, bool last,
                         std::string& decoded) {
  std::string joined = std::move(pending);
  pending.clear();
  joined.append(text);
  std::string_view s = joined;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t amp = s.find('&', i);
    decoded.append(s.substr(i, amp == std::string_view::npos ? s.npos : amp - i));
    if (amp == std::string_view::npos) return;
    Reading reading = readReference(s, amp, last);
    if (reading.kind == Reading::Kind::kIncomplete) {
      pending = std::string(s.substr(amp));
      return;
    }
    if (reading.kind == Reading::Kind::kLiteral) {
      decoded += '&';
    } else {
      decoded += reading.text;
    }
    i = amp + reading.length;
  }
}

}  // namespace templates::render
