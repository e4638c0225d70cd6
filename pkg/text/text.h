// Small text helpers shared by the client, the stand-in service and the libraries: UTF-8
// decoding and validation, and making outside text safe to quote in a one-line message.
//
//   text::DecodeRune(bytes)           the first character, U+FFFD for a malformed byte
//   text::AppendRune(out, value)      a character written as UTF-8
//   text::ReplaceInvalidUtf8(bytes)   valid UTF-8, each stray byte replaced by U+FFFD
//   text::Escaped(bytes)              one printable line of valid UTF-8, cut to a bounded length
//   text::Quoted(bytes)               the same inside double quotes
//   text::JsonParserMessage(what)     a JSON library error, fit for a one-line message
//   text::AppendJsonString(out, s)    a JSON string literal safe to embed in HTML and script
//   text::AsciiLower(s)               ASCII letters lower-cased, every other byte kept
//   text::EqualsIgnoringCase(a, b)    equal but for the case of ASCII letters
//   text::HexDigitValue(c)            a hexadecimal digit's value, -1 for any other character
//   text::IsAsciiDigit(c), IsAsciiAlpha(c), IsAsciiAlnum(c)   ASCII classes, whatever the locale
//
// Everything here is a pure function of its arguments and safe to call from any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One character decoded from UTF-8 and the number of bytes it took.
struct Rune {
  char32_t value;
  std::size_t size;
};

// Decodes the character at the start of bytes. A byte that does not start a well-formed
// sequence (overlong forms, surrogates and values above U+10FFFF included), or a sequence cut
// short, gives U+FFFD with size 1; empty bytes give U+FFFD with size 0.
Rune DecodeRune(std::string_view bytes);

// Length of the well-formed UTF-8 sequence at the start of bytes (1 to 4), or 0 when the first
// byte does not start one.
std::size_t Utf8SequenceLength(std::string_view bytes);

// Offset of the first byte that is not part of a well-formed sequence, or std::nullopt.
std::optional<std::size_t> FindInvalidUtf8(std::string_view bytes);

// Appends value encoded as UTF-8; false, with nothing appended, for a surrogate or a value above
// U+10FFFF.
bool AppendRune(std::string& out, char32_t value);

// The text with each byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view bytes);

// How much of an outside text a message quotes, in bytes of the original text.
inline constexpr std::size_t kQuotedLimit = 200;

// Outside text made fit for a one-line message that cannot drive a terminal: control
// characters (C0, DEL and C1) and bytes that are not valid UTF-8 are written as "\xNN" (C1
// controls as "\u0080" to "\u009f"), a backslash as "\\", and a text longer than limit bytes is
// cut at a character boundary and ends with "…". Printable UTF-8 stays as it is.
std::string Escaped(std::string_view bytes, std::size_t limit = kQuotedLimit);

// Escaped(bytes, limit) between double quotes, with a double quote inside written as \".
std::string Quoted(std::string_view bytes, std::size_t limit = kQuotedLimit);

// The pieces one after another in a new string. GCC 12 warns falsely (-Wrestrict) where a literal
// is joined to a std::string with operator+, which inserts into the string's own buffer; this
// appends instead.
std::string Concat(std::initializer_list<std::string_view> pieces);

// Appends s as a JSON string literal, quotes included: '"', '\\', control characters, '<', '>',
// '&', U+2028 and U+2029 escaped (\n, \r and \t by their short forms, the rest as \u00XX or
// \u2028), so the literal is also safe inside an HTML document or a script; a byte that is not
// valid UTF-8 is written as \ufffd, so the literal is always valid JSON.
void AppendJsonString(std::string& out, std::string_view s);

// ASCII letters lower-cased; every other byte, UTF-8 included, stays as it is. Protocol names
// (schemes, header names, encodings, tag names) compare this way, never by the locale.
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string AsciiLower(std::string_view s);

// Whether a and b are equal but for the case of ASCII letters.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// ASCII digits and letters, never the locale's.
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAsciiAlnum(char c) { return IsAsciiDigit(c) || IsAsciiAlpha(c); }

// The value of a hexadecimal digit in either case; -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = AsciiLower(c);
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// An error text of the JSON library made fit for a user: the bracketed identifier it starts
// with ("[json.exception.parse_error.101] ") removed, and the input it quotes at its end in single
// quotes ("last read: '…'", "number overflow parsing '…'") escaped and cut as Escaped does.
std::string JsonParserMessage(std::string_view what);

}  // namespace text
