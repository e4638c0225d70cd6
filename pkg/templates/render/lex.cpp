/*
 * Cuts a template text into items and later turns the source text of literals into values. Lex
 * runs a Lexer once: it copies out text up to the next left delimiter, reads the action behind it
 * item by item, and carries on after the right delimiter, until the text ends or the first failure
 * stops it with a byte position. Literals are cut out loosely and not checked while lexing.
 * Unquote, ParseNumber and CharValue do that on an item's text and return nullopt for a malformed
 * one.
 */
#include "pkg/templates/render/lex_internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <locale>
#include <sstream>
#include <utility>

#include "pkg/text/text.h"

namespace templates::render {

// Decides what trim markers remove as well as what separates items. Form feed and vertical tab
// don't count.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

namespace {

// Bytes from 0x80 up count as letters, so a UTF-8 character such as é, two bytes, stays whole
// inside a word. The cast is needed because char may be signed, and such bytes would then be
// negative.
bool isAlphaNumeric(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         u >= 0x80;
}

// Good for one run, since Run moves the collected items out.
class Lexer {
 public:
  Lexer(std::string_view text, std::string_view left, std::string_view right)
      : s_(text), left_(left), right_(right) {}

  // Each turn of the loop handles one stretch of text and the action or comment after it. trimNext
  // carries a closing "-}}" over to the text of the next turn.
  std::expected<std::vector<Item>, Failure> Run() {
    std::size_t pos = 0;
    bool trimNext = false;
    while (true) {
      std::size_t found = s_.find(left_, pos);
      std::size_t textEnd = found == std::string_view::npos ? s_.size() : found;
      std::size_t textStart = pos;
      // The start is trimmed before the end, and the loop for the end stops at textStart. White
      // space between "-}}" and "{{-" is thus used up once, and no text item results.
      if (trimNext) {
        while (textStart < textEnd && IsSpace(s_[textStart])) ++textStart;
      }
      std::size_t after = found == std::string_view::npos ? s_.size() : found + left_.size();
      // The dash needs white space after it; otherwise "{{-3}}" would lose its minus sign.
      bool trimBefore = found != std::string_view::npos && after + 1 < s_.size() &&
                        s_[after] == '-' && IsSpace(s_[after + 1]);
      if (trimBefore) {
        while (textEnd > textStart && IsSpace(s_[textEnd - 1])) --textEnd;
      }
      if (textEnd > textStart) Emit(Tok::kText, textStart, textEnd);
      // Must follow the text item above, or the text after the last action would be lost.
      if (found == std::string_view::npos) break;
      // Skips the dash and the one white space that belongs to the marker.
      pos = after + (trimBefore ? 2 : 0);
      // A comment is a whole action of its own.
      std::size_t commentStart = pos;
      if (s_.substr(commentStart, 2) == "/*") {
        std::size_t close = s_.find("*/", commentStart + 2);
        if (close == std::string_view::npos) return Fail(found, "unclosed comment");
        pos = close + 2;
        // The marker of the previous action has done its work by now. Without the reset it would
        // also trim the text after this comment.
        trimNext = false;
        if (pos + 1 < s_.size() && IsSpace(s_[pos]) && s_[pos + 1] == '-' &&
            s_.substr(pos + 2, right_.size()) == right_) {
          trimNext = true;
          pos += 2;
        }
        if (s_.substr(pos, right_.size()) != right_) {
          return Fail(found, "comment ends before closing delimiter");
        }
        pos += right_.size();
        // A comment leaves no items behind, so the text before and after it becomes two separate
        // text items.
        continue;
      }
      items_.push_back({Tok::kLeft, found, s_.substr(found, left_.size())});
      // The position of the left delimiter goes along so that an unclosed action is reported where
      // it starts rather than at the end of the text.
      auto end = LexAction(pos, found);
      if (!end) return std::unexpected(end.error());
      pos = end->first;
      trimNext = end->second;
    }
    // Closes every successful list, at the position just past the text, so a reader of the items
    // can notice the end without counting.
    items_.push_back({Tok::kEnd, s_.size(), {}});
    return std::move(items_);
  }

 private:
  void Emit(Tok tok, std::size_t start, std::size_t end) {
    items_.push_back({tok, start, s_.substr(start, end - start)});
  }
  std::unexpected<Failure> Fail(std::size_t pos, std::string message) {
    return std::unexpected(Failure{pos, std::move(message)});
  }
  // True at the white space of " -}}", not at the dash. LexSpace relies on this to stop before the
  // marker.
  bool AtRightTrim(std::size_t i) const {
    return i + 1 < s_.size() && IsSpace(s_[i]) && s_[i + 1] == '-' &&
           s_.substr(i + 2, right_.size()) == right_;
  }

  // Lexes the inside of one action; returns the position after it and whether the action
  // trims the white space that follows.
  std::expected<std::pair<std::size_t, bool>, Failure> LexAction(std::size_t i,
                                                                 std::size_t actionStart) {
    // Counted per action, so a parenthesis can't be opened in one action and closed in another.
    int parenDepth = 0;
    while (true) {
      // Has to come first: LexItem reads s_[i] without a check of its own.
      if (i >= s_.size()) return Fail(actionStart, "unclosed action");
      // Both ways of closing are tried before any item. Otherwise the space of " -}}" would be
      // lexed as a space and its dash as the sign of a number. A delimiter inside a quoted string
      // isn't seen here, because LexQuoted steps over the whole string.
      bool trim = AtRightTrim(i);
      if (trim || s_.substr(i, right_.size()) == right_) {
        if (parenDepth > 0) return Fail(i, "unclosed left paren");
        std::size_t at = trim ? i + 2 : i;
        items_.push_back({Tok::kRight, at, s_.substr(at, right_.size())});
        return std::pair{at + right_.size(), trim};
      }
      auto next = LexItem(i, parenDepth);
      if (!next) return std::unexpected(next.error());
      i = *next;
    }
  }

  // One item of an action, at s_[i]; the position after it.
  std::expected<std::size_t, Failure> LexItem(std::size_t i, int& parenDepth) {
    const char c = s_[i];
    if (IsSpace(c)) return LexSpace(i);
    switch (c) {
      case '=':
        return Single(Tok::kAssign, i);
      case ':':
        if (i + 1 >= s_.size() || s_[i + 1] != '=') return Fail(i, "expected :=");
        Emit(Tok::kDeclare, i, i + 2);
        return i + 2;
      case '|':
        return Single(Tok::kPipe, i);
      case ',':
        return Single(Tok::kComma, i);
      case '(':
        ++parenDepth;
        return Single(Tok::kLeftParen, i);
      case ')':
        if (--parenDepth < 0) return Fail(i, "unexpected right paren");
        return Single(Tok::kRightParen, i);
      case '"':
      case '\'':
        return LexQuoted(i);
      case '`':
        return LexRawString(i);
      case '$':
        return LexVariable(i);
      default:
        break;
    }
    // A point before a digit starts a number, so ".5" is a number while ".Id" is a field and "."
    // alone the dot.
    if (c == '.' && !(i + 1 < s_.size() && text::IsAsciiDigit(s_[i + 1]))) return LexField(i);
    // Digits also count as word characters, so this test must come before the one for words.
    if (c == '+' || c == '-' || c == '.' || text::IsAsciiDigit(c)) return LexNumber(i);
    if (isAlphaNumeric(c)) return LexWord(i);
    // At this point c is an ASCII character, as higher bytes were taken for words, so the message
    // can't hold half a UTF-8 character.
    return Fail(i, std::string("unrecognized character in action: '") + c + "'");
  }

  std::size_t Single(Tok tok, std::size_t i) {
    Emit(tok, i, i + 1);
    return i + 1;
  }

  // LexAction has already ruled out a right trim marker at start, so at least one character is
  // taken and the lexer moves on.
  std::size_t LexSpace(std::size_t start) {
    std::size_t i = start;
    while (i < s_.size() && IsSpace(s_[i]) && !AtRightTrim(i)) ++i;
    if (i > start) Emit(Tok::kSpace, start, i);
    return i;
  }

  // "text" or 'c', with backslash escapes, on one line.
  std::expected<std::size_t, Failure> LexQuoted(std::size_t start) {
    const char quote = s_[start];
    std::size_t i = start + 1;
    while (i < s_.size() && s_[i] != quote && s_[i] != '\n') {
      // Steps over the escaped character, so \" doesn't end the string. What the escape means, and
      // whether it is valid, is left to Unquote.
      if (s_[i] == '\\' && i + 1 < s_.size()) ++i;
      ++i;
    }
    if (i >= s_.size() || s_[i] != quote) {
      return Fail(start,
                  quote == '"' ? "unterminated quoted string" : "unterminated character constant");
    }
    // The increment takes in the closing quote, so the item keeps both quotes and i ends up behind
    // them.
    Emit(quote == '"' ? Tok::kString : Tok::kChar, start, ++i);
    return i;
  }

  // A backslash has no meaning here and line breaks are allowed; the next backquote ends the
  // string.
  std::expected<std::size_t, Failure> LexRawString(std::size_t start) {
    std::size_t close = s_.find('`', start + 1);
    if (close == std::string_view::npos) return Fail(start, "unterminated raw quoted string");
    Emit(Tok::kRawString, start, close + 1);
    return close + 1;
  }

  // "$" alone is a valid item too. In "$x.Status" the variable stops at the point, and the rest
  // becomes a field item.
  std::size_t LexVariable(std::size_t start) {
    std::size_t i = start + 1;
    while (i < s_.size() && isAlphaNumeric(s_[i])) ++i;
    Emit(Tok::kVariable, start, i);
    return i;
  }

  // ".Name" or "." alone.
  std::expected<std::size_t, Failure> LexField(std::size_t start) {
    std::size_t i = start + 1;
    if (i < s_.size() && isAlphaNumeric(s_[i])) {
      while (i < s_.size() && isAlphaNumeric(s_[i])) ++i;
      Emit(Tok::kField, start, i);
    } else {
      Emit(Tok::kDot, start, i);
    }
    // Catches "{{.X}", where the single brace is neither part of the name nor the right delimiter.
    if (auto bad = CheckTermEnd(i)) return std::unexpected(*bad);
    return i;
  }

  // Takes anything that could belong to a number, so "3x" is one item that ParseNumber refuses as
  // a whole instead of a 3 followed by a word. A sign inside counts just after e or p, as in
  // "0x1.ep+2". The look at s_[i - 1] can't go before start, because the first character is either
  // a sign already stepped over or a digit or point.
  std::size_t LexNumber(std::size_t start) {
    std::size_t i = start;
    if (s_[i] == '+' || s_[i] == '-') ++i;
    while (i < s_.size() &&
           (isAlphaNumeric(s_[i]) || s_[i] == '.' ||
            ((s_[i] == '+' || s_[i] == '-') && strchr("eEpP", s_[i - 1]) != nullptr))) {
      ++i;
    }
    Emit(Tok::kNumber, start, i);
    return i;
  }

  // A function name, a keyword, true, false or nil.
  std::expected<std::size_t, Failure> LexWord(std::size_t start) {
    std::size_t i = start;
    while (i < s_.size() && isAlphaNumeric(s_[i])) ++i;
    std::string_view word = s_.substr(start, i - start);
    static constexpr std::string_view kKeywords[] = {
        "block", "break", "continue", "define", "else", "end", "if", "range", "template", "with"};
    Tok tok = Tok::kIdentifier;
    if (word == "true" || word == "false") {
      tok = Tok::kBool;
    } else if (word == "nil") {
      tok = Tok::kNil;
    } else if (std::find(std::begin(kKeywords), std::end(kKeywords), word) != std::end(kKeywords)) {
      tok = Tok::kKeyword;
    }
    Emit(tok, start, i);
    if (auto bad = CheckTermEnd(i)) return std::unexpected(*bad);
    return i;
  }

  // A word must be followed by a separator; "x.y" is accepted as a field of a call's result
  // only after a parenthesis, which the lexer sees as a separate item anyway.
  std::optional<Failure> CheckTermEnd(std::size_t i) const {
    if (i >= s_.size()) return std::nullopt;
    char c = s_[i];
    if (IsSpace(c) || c == '.' || c == ',' || c == '|' || c == ':' || c == ')' || c == '(' ||
        c == '=' || s_.substr(i, right_.size()) == right_) {
      return std::nullopt;
    }
    return Failure{i, std::string("bad character '") + c + "' after word"};
  }

  std::string_view s_;
  std::string_view left_;
  std::string_view right_;
  std::vector<Item> items_;
};

}  // namespace

std::expected<std::vector<Item>, Failure> Lex(std::string_view text, std::string_view left,
                                              std::string_view right) {
  return Lexer(text, left, right).Run();
}

// Words an item for messages. Delimiters, spaces and the end get names, and a keyword stands in
// angle brackets, as in <if>, to set it apart from a quoted identifier.
std::string Describe(const Item& item) {
  switch (item.tok) {
    case Tok::kEnd:
      return "EOF";
    case Tok::kRight:
      return "right delimiter";
    case Tok::kLeft:
      return "left delimiter";
    case Tok::kSpace:
      return "space";
    case Tok::kKeyword:
      return text::Concat({"<", item.text, ">"});
    default:
      return text::Concat({"\"", item.text, "\""});
  }
}

namespace {

// `digits` hex digits after body[i]; i moves to the last of them.
std::optional<std::uint32_t> hexDigits(std::string_view body, std::size_t& i, int digits) {
  std::uint32_t value = 0;
  for (int k = 1; k <= digits; ++k) {
    if (i + k >= body.size()) return std::nullopt;
    char h = body[i + k];
    const int d = text::HexDigitValue(h);
    if (d < 0) return std::nullopt;
    value = value * 16 + d;
  }
  i += digits;
  return value;
}

// Three octal digits from body[i]; i moves to the last of them.
std::optional<char> octalByte(std::string_view body, std::size_t& i) {
  if (i + 2 >= body.size()) return std::nullopt;
  int value = 0;
  for (int k = 0; k < 3; ++k) {
    char o = body[i + k];
    if (o < '0' || o > '7') return std::nullopt;
    value = value * 8 + (o - '0');
  }
  if (value > 255) return std::nullopt;
  i += 2;
  return static_cast<char>(value);
}

// The escape whose letter is body[i] (after its backslash), appended to out; false when it is
// malformed. i moves to its last character.
bool appendEscape(std::string_view body, std::size_t& i, char quote, std::string& out) {
  // The two strings run in parallel: a letter's index here is the index of its character in
  // kMeanings, so they must be changed together.
  static constexpr std::string_view kLetters = "abfnrtv\\";
  static constexpr std::string_view kMeanings = "\a\b\f\n\r\t\v\\";
  const char e = body[i];
  if (auto letter = kLetters.find(e); letter != std::string_view::npos) {
    out += kMeanings[letter];
    return true;
  }
  if (e == '\'' || e == '"') {
    out += e;
    // A quote may be escaped only inside quotes of its own kind: \' is malformed in a
    // double-quoted string.
    return e == quote;
  }
  if (e == 'x') {
    auto v = hexDigits(body, i, 2);
    // Adds the raw byte, so the result need not be valid UTF-8. CharValue counts on that for
    // "\xFF".
    if (v) out += static_cast<char>(*v);
    return v.has_value();
  }
  if (e == 'u' || e == 'U') {
    auto v = hexDigits(body, i, e == 'u' ? 4 : 8);
    return v && text::AppendRune(out, *v);
  }
  auto octal = e >= '0' && e <= '7' ? octalByte(body, i) : std::nullopt;
  if (octal) out += *octal;
  return octal.has_value();
}

}  // namespace

// Expects an item from the lexer: it drops the last character without checking that it matches the
// opening quote.
std::optional<std::string> Unquote(std::string_view quoted) {
  if (quoted.size() < 2) return std::nullopt;
  char quote = quoted.front();
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  if (quote == '`') return std::string(body);
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      out += body[i];
      continue;
    }
    // Moves from the backslash to the letter. One bad escape discards the whole string, including
    // what was already decoded.
    if (++i >= body.size() || !appendEscape(body, i, quote, out)) return std::nullopt;
  }
  return out;
}

namespace {

// The nearest double to a decimal constant, whole or refused. Where the standard library has no
// floating-point from_chars (libc++ before 20), a stream in the classic locale reads it through
// the C library, rounded the same way and with the same decimal point whatever the locale.
std::optional<double> ParseDecimal(std::string_view text) {
  double value = 0;
#if defined(__cpp_lib_to_chars)
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value out of a double's range and leftover characters are both refused, so "3x" isn't read
  // as 3.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
#else
  std::istringstream in{std::string(text)};
  in.imbue(std::locale::classic());
  in >> value;
  if (in.fail() || !in.eof()) return std::nullopt;
#endif
  return value;
}

}  // namespace

namespace {

// The value of a digit in `base`, or -1.
int digitIn(char c, int base) {
  const int d = text::HexDigitValue(c);
  return d >= 0 && d < base && (base == 16 || text::IsAsciiDigit(c)) ? d : -1;
}

// Underscores may only separate digits, or a base prefix from the first digit ("0x_1", "1_000").
bool underscoresPlaced(std::string_view s, int base, std::size_t prefix) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '_') continue;
    const bool afterDigit = i > 0 && (i == prefix || digitIn(s[i - 1], base) >= 0);
    if (!afterDigit || i + 1 >= s.size() || digitIn(s[i + 1], base) < 0) return false;
  }
  return true;
}

// A hexadecimal float without its "0x": hex digits with an optional point, then a binary
// exponent "p" that must be there. Beyond what a double holds, digits only count as a sticky
// bit, so the conversion rounds once.
std::optional<double> parseHexFloat(std::string_view body) {
  const std::size_t p = body.find_first_of("pP");
  if (p == std::string_view::npos) return std::nullopt;
  std::uint64_t mantissa = 0;
  long exponent = 0;
  bool point = false;
  bool digits = false;
  for (char c : body.substr(0, p)) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    const int d = digitIn(c, 16);
    if (d < 0) return std::nullopt;
    digits = true;
    // True while four more bits fit into the 64.
    if (mantissa >> 60 == 0) {
      mantissa = mantissa * 16 + d;
      if (point) exponent -= 4;
    } else {
      // Sets the lowest bit once a dropped digit isn't zero, so a value just above the midpoint of
      // two doubles isn't taken for a tie. A digit dropped before the point still makes the number
      // 16 times larger, hence the 4 added to the exponent; one dropped after it doesn't.
      mantissa |= d != 0;
      if (!point) exponent += 4;
    }
  }
  std::string_view power = body.substr(p + 1);
  long scale = 0;
  // from_chars takes a minus sign but no plus sign, so a plus is skipped by hand.
  auto [end, error] = std::from_chars(power.data() + (power.starts_with('+') ? 1 : 0),
                                      power.data() + power.size(), scale);
  if (!digits || power.empty() || error != std::errc() || end != power.data() + power.size()) {
    return std::nullopt;
  }
  // Beyond what a double holds either way; clamped first so the sum cannot overflow.
  scale = std::clamp(scale, -5000L, 5000L);
  exponent = std::clamp(exponent, -1'000'000L, 1'000'000L);
  const double value = std::ldexp(static_cast<double>(mantissa),
                                  static_cast<int>(std::clamp(exponent + scale, -5000L, 5000L)));
  // Too large a value is refused, while too small a one becomes 0, as "0x1p-99999999" does.
  if (std::isinf(value)) return std::nullopt;
  return value;
}

// Reads the magnitude without its sign. Values up to INT64_MAX are stored as signed, larger
// positive ones as unsigned, and what fits neither gives nullopt, so that ParseNumber can try a
// floating-point reading.
std::optional<nlohmann::json> integerValue(std::string_view body, int base, bool negative) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value, base);
  if (body.empty() || error != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  if (!negative) {
    if (value <= static_cast<std::uint64_t>(INT64_MAX)) {
      return nlohmann::json(static_cast<std::int64_t>(value));
    }
    return nlohmann::json(value);
  }
  // The negative range reaches one further than the positive one, down to -2^63.
  if (value <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
    // The subtraction is unsigned and wraps, which avoids negating a signed value that has no
    // positive counterpart: 3 becomes 2^64 - 3, which reads as -3 when signed.
    return nlohmann::json(static_cast<std::int64_t>(0 - value));
  }
  return std::nullopt;
}

// The base a literal's prefix names ("0x", "0o", "0b", or a leading 0 for octal) and the
// prefix's length.
std::pair<int, std::size_t> baseOf(std::string_view s) {
  // A lone "0" counts as decimal, which leaves it a digit; as octal its one character would be
  // taken for the prefix.
  if (s.size() < 2 || s[0] != '0') return {10, 0};
  switch (s[1]) {
    case 'x':
    case 'X':
      return {16, 2};
    case 'o':
    case 'O':
      return {8, 2};
    case 'b':
    case 'B':
      return {2, 2};
    default:
      // "0123" is octal; "0.5" and "0e3" are decimal floats.
      return s.find_first_of(".eE") == std::string_view::npos ? std::pair{8, 1} : std::pair{10, 0};
  }
}

}  // namespace

std::optional<nlohmann::json> ParseNumber(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const auto [base, prefix] = baseOf(s);
  // A sign with nothing behind it reaches this point as a number item and is refused here.
  if (s.empty() || !underscoresPlaced(s, base, prefix)) return std::nullopt;
  std::string digits;
  for (char c : s.substr(prefix)) {
    if (c != '_') digits += c;
  }
  // Integers come first, so "0x1e" is 30. "1e9" isn't used up by the integer reading and becomes a
  // double. A decimal integer beyond 64 bits falls through to a double as well, but octal and
  // binary have no such second reading, which is why "08" fails.
  if (auto integer = integerValue(digits, base, negative)) return integer;
  std::optional<double> d;
  if (base == 16) {
    d = parseHexFloat(digits);
  } else if (base == 10) {
    d = ParseDecimal(digits);
  }
  if (!d) return std::nullopt;
  return nlohmann::json(negative ? -*d : *d);
}

std::optional<std::int64_t> CharValue(std::string_view quoted) {
  auto text = Unquote(quoted);
  if (!text || text->empty()) return std::nullopt;
  // A byte escape ("\xFF", "\377") stands for the byte's value, not for UTF-8.
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  if (body.size() == 4 && body[0] == '\\' && (body[1] == 'x' || digitIn(body[1], 8) >= 0)) {
    // Through unsigned char the byte 0xFF gives 255; a signed char would give -1.
    return static_cast<unsigned char>(text->front());
  }
  const text::Rune rune = text::DecodeRune(*text);
  // The first character must take up the whole text, so 'ab' is refused.
  if (text->size() != rune.size) return std::nullopt;
  return static_cast<std::int64_t>(rune.value);
}

}  // namespace templates::render
