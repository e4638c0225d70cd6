/*
 * Turns operands into text, either joined by Sprint or directed by a format in Sprintf. Sprintf
 * walks the format once: plain bytes are copied, and after a '%' readDirective leaves the index at
 * the verb. formatOne then picks a helper by verb for the next operand, with %T and %% settled in
 * Sprintf itself. The helpers append to one output string and take their width from pad, or from
 * snprintf through cFormat and cPrint. A verb that does not fit its operand, a missing verb or
 * operand and unused operands become "%!" notes in the output, not errors.
 */
#include "pkg/templates/render/printf_internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "pkg/text/text.h"

namespace templates::render {

using json = nlohmann::json;

std::string FormatFloat(double d) {
  // NaN and the infinities leave first, because to_chars writes them without an exponent for the
  // search below to find.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  auto scientific = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  std::string_view text(buffer, scientific.ptr - buffer);
  // The exponent ends where the text does: the buffer after it holds older digits.
  int exponent = 0;
  const char* sign = text.data() + text.find('e') + 1;
  // from_chars accepts '-' but not '+', so a plus is stepped over. 1500 is first written
  // "1.5e+03", which gives exponent 3 and then the plain "1500".
  std::from_chars(sign + (*sign == '+' ? 1 : 0), text.data() + text.size(), exponent);
  // The language's %v: plain notation for exponents from -4 up to 5 ("1500", "0.0001"), an
  // exponent from a million on ("1e+06").
  if (exponent < -4 || exponent >= 6) return std::string(text);
  // This overwrites the buffer that text still views, so text must not be used from here on.
  auto fixed = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
  return std::string(buffer, fixed.ptr - buffer);
}

namespace {

// The %q verb: a double-quoted literal with quotes, backslashes and control characters escaped.
std::string quotedLiteral(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // char may be signed; without the cast, bytes from 0x80 up would be negative and pass for
    // control characters. As it is, UTF-8 text goes through unchanged.
    unsigned char u = static_cast<unsigned char>(c);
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
        if (u < 0x20 || u == 0x7F) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\x%02x", u);
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two bytes of "é" count
// as one character.
std::size_t runeCount(std::string_view s) {
  std::size_t count = 0;
  for (char c : s) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// A width or precision of -1 means that none was given, which differs from 0: "%.0s" prints
// nothing, "%s" the whole text.
struct Directive {
  bool minus = false, plus = false, space = false, zero = false, sharp = false;
  int width = -1;
  int precision = -1;
};

void pad(std::string& out, std::string_view text, const Directive& directive) {
  std::size_t length = runeCount(text);
  std::size_t width = directive.width < 0 ? 0 : static_cast<std::size_t>(directive.width);
  // This test also keeps the unsigned subtractions below from wrapping. Width counts characters,
  // so "é" in width 3 gets two blanks. '-' wins over '0', since zeros on the right would change a
  // number.
  if (length >= width) {
    out += text;
  } else if (directive.minus) {
    out += text;
    out.append(width - length, ' ');
  } else {
    out.append(width - length, directive.zero ? '0' : ' ');
    out += text;
  }
}

std::string cFormat(const Directive& directive, char conversion, std::string_view length) {
  std::string format = "%";
  if (directive.minus) format += '-';
  if (directive.plus) format += '+';
  if (directive.space) format += ' ';
  if (directive.zero) format += '0';
  if (directive.sharp) format += '#';
  // The caps keep the result within cPrint's buffer: the largest double under %f takes a sign, 309
  // digits, a point and at most 1000 decimals, 1311 characters in all.
  if (directive.width >= 0) format += std::to_string(std::min(directive.width, 1000));
  if (directive.precision >= 0)
    format.append(".").append(std::to_string(std::min(directive.precision, 1000)));
  format += length;
  format += conversion;
  return format;
}

// The conversion and length in the format must match T, since snprintf cannot check them: "ll"
// goes with the long long types and an empty length with double.
template <typename T>
std::string cPrint(const std::string& format, T value) {
  char buffer[2200];
  int n = std::snprintf(buffer, sizeof buffer, format.c_str(), value);
  if (n < 0) return {};
  // snprintf returns the length it wanted to write, which may exceed the buffer, so the count is
  // cut to what is there.
  return std::string(buffer, std::min<std::size_t>(n, sizeof buffer - 1));
}

std::string badVerb(std::string_view verb, const json& v) {
  return "%!" + std::string(verb) + "(" + KindName(v) + "=" + Printed(v) + ")";
}

std::string badVerb(char verb, const json& v) { return badVerb(std::string_view(&verb, 1), v); }

// %v and %s: the printed value, cut to `precision` characters.
void formatText(std::string& out, const Directive& directive, const json& v) {
  std::string text = v.is_null() ? "<nil>" : Printed(v);
  if (directive.precision >= 0) {
    std::size_t runes = 0, i = 0;
    // Each round takes a lead byte and its continuation bytes, so a character is never cut in
    // half: precision 1 of "éa" stops at i = 2 and keeps "é".
    while (i < text.size() && runes < static_cast<std::size_t>(directive.precision)) {
      ++i;
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
      ++runes;
    }
    text.resize(i);
  }
  Directive padding = directive;
  padding.zero = directive.zero && v.is_number();
  pad(out, text, padding);
}

// %x and %X of a text: two hex digits per byte.
void formatHexText(std::string& out, char verb, const Directive& directive,
                   const std::string& text) {
  std::string hex;
  for (char c : text) {
    char buffer[4];
    // The cast keeps a negative char from being widened to eight hex digits, which would not fit
    // this buffer. "é" gives "c3a9".
    std::snprintf(buffer, sizeof buffer, verb == 'x' ? "%02x" : "%02X",
                  static_cast<unsigned char>(c));
    hex += buffer;
  }
  pad(out, hex, directive);
}

// %c: the character of a code.
void formatCharacter(std::string& out, const Directive& directive, std::int64_t code) {
  std::string text(1, static_cast<char>(code & 0x7F));
  if (code >= 0x80 && code <= 0x10FFFF) {
    text.clear();
    // A surrogate has no UTF-8 form; it prints as the replacement character.
    if (!text::AppendRune(text, static_cast<char32_t>(code))) {
      // The local string named text does not hide the namespace here: a name before "::" is looked
      // up among namespaces and types only.
      text::AppendRune(text, text::kReplacementCharacter);
    }
  }
  pad(out, text, directive);
}

// %b of an integer: its binary digits, with a sign.
void formatBinary(std::string& out, const Directive& directive, const json& v) {
  const bool negative = !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
  // Negating in unsigned arithmetic also works for the lowest int64, whose magnitude 2^63 has no
  // signed form.
  std::uint64_t magnitude = v.is_number_unsigned() ? v.get<std::uint64_t>()
                            : negative ? 0 - static_cast<std::uint64_t>(v.get<std::int64_t>())
                                       : static_cast<std::uint64_t>(v.get<std::int64_t>());
  std::string bits;
  // The body runs at least once, so zero prints "0". For 5 the digits 1, 0, 1 are put in front one
  // by one, and -5 becomes "-101".
  do {
    bits.insert(bits.begin(), static_cast<char>('0' + (magnitude & 1)));
    magnitude >>= 1;
  } while (magnitude != 0);
  if (negative) bits.insert(bits.begin(), '-');
  pad(out, bits, directive);
}

// %d, %o, %x and %X of an integer.
void formatDigits(std::string& out, char verb, const Directive& directive, const json& v) {
  // An unsigned value may exceed the int64 range, and %d would then show it as negative.
  char conversion = verb == 'd' ? (v.is_number_unsigned() ? 'u' : 'd') : verb;
  if (v.is_number_unsigned()) {
    out += cPrint(cFormat(directive, conversion, "ll"),
                  static_cast<unsigned long long>(v.get<std::uint64_t>()));
  } else if (verb == 'd') {
    out +=
        cPrint(cFormat(directive, conversion, "ll"), static_cast<long long>(v.get<std::int64_t>()));
  } else {
    // Hexadecimal and octal of a negative number carry a sign, not a two's complement.
    std::int64_t n = v.get<std::int64_t>();
    std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : n;
    // The digits are made without flags or width, because the prefix and then the sign go in front
    // before padding: -255 under %#x goes from "ff" to "0xff" to "-0xff".
    std::string digits =
        cPrint(cFormat(Directive{}, conversion, "ll"), static_cast<unsigned long long>(magnitude));
    if (directive.sharp) digits.insert(0, verb == 'o' ? "0" : verb == 'x' ? "0x" : "0X");
    if (n < 0) digits.insert(digits.begin(), '-');
    pad(out, digits, directive);
  }
}

void formatInteger(std::string& out, char verb, const Directive& directive, const json& v) {
  if ((verb == 'x' || verb == 'X') && v.is_string()) {
    return formatHexText(out, verb, directive, v.get_ref<const std::string&>());
  }
  // True for signed and unsigned integers alike; a number stored as floating point gets the bad
  // verb note even if it is whole.
  if (!v.is_number_integer()) {
    out += badVerb(verb, v);
  } else if (verb == 'c') {
    formatCharacter(out, directive, v.get<std::int64_t>());
  } else if (verb == 'b') {
    formatBinary(out, directive, v);
  } else {
    formatDigits(out, verb, directive, v);
  }
}

void formatFloat(std::string& out, char verb, const Directive& directive, const json& v) {
  if (!v.is_number()) {
    out += badVerb(verb, v);
    return;
  }
  // C's %g would cut to six digits, while FormatFloat writes the shortest text that reads back as
  // the same double: 3.14159265 stays whole.
  if (verb == 'g' && directive.precision < 0) {
    std::string text = FormatFloat(v.get<double>());
    if (directive.plus && v.get<double>() >= 0) text.insert(text.begin(), '+');
    pad(out, text, directive);
    return;
  }
  Directive cSpec = directive;
  if (cSpec.precision < 0 && (verb == 'f' || verb == 'F' || verb == 'e' || verb == 'E')) {
    cSpec.precision = 6;
  }
  out += cPrint(cFormat(cSpec, verb, ""), v.get<double>());
}

void formatOne(std::string& out, char verb, const Directive& directive, const json& v) {
  switch (verb) {
    case 'v':
    case 's':
      return formatText(out, directive, v);
    case 'q':
      if (!v.is_string()) {
        out += badVerb(verb, v);
        return;
      }
      return pad(out, quotedLiteral(v.get_ref<const std::string&>()), directive);
    case 't':
      if (!v.is_boolean()) {
        out += badVerb(verb, v);
        return;
      }
      return pad(out, v.get<bool>() ? "true" : "false", directive);
    case 'd':
    case 'o':
    case 'b':
    case 'c':
    case 'x':
    case 'X':
      return formatInteger(out, verb, directive, v);
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
      return formatFloat(out, verb, directive, v);
    default:
      out += badVerb(verb, v);
  }
}

// %T: the type a value has in the language, whose data are decoded JSON: its numbers are
// float64, its own whole numbers int.
std::string_view typeName(const Value& value) {
  switch (value.Json().type()) {
    case json::value_t::null:
      return "<nil>";
    case json::value_t::boolean:
      return "bool";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "[]interface {}";
    case json::value_t::object:
      return "map[string]interface {}";
    default:
      return value.LanguageInt() ? "int" : "float64";
  }
}

// Reads the flags, width and precision after a '%' from format[i]; i ends at the verb.
Directive readDirective(std::string_view format, std::size_t& i) {
  Directive directive;
  // A leading '0' is taken here as a flag and never reaches the width: "%08d" sets zero and then
  // reads 8.
  for (; i < format.size(); ++i) {
    const char f = format[i];
    if (f == '-') {
      directive.minus = true;
    } else if (f == '+') {
      directive.plus = true;
    } else if (f == ' ') {
      directive.space = true;
    } else if (f == '0') {
      directive.zero = true;
    } else if (f == '#') {
      directive.sharp = true;
    } else {
      break;
    }
  }
  auto number = [&]() {
    int value = -1;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (format[i] - '0');
      // Capping after each digit keeps the next step, at most 100000 * 10 + 9, within int however
      // long the number is.
      value = std::min(value, 100000);
      ++i;
    }
    return value;
  };
  directive.width = number();
  if (i < format.size() && format[i] == '.') {
    ++i;
    // A point without digits means precision 0, so the -1 from number() is raised to 0.
    directive.precision = std::max(number(), 0);
  }
  return directive;
}

// Operands that no verb took.
void appendExtra(std::string& out, std::span<const Value> extra) {
  if (extra.empty()) return;
  out += "%!(EXTRA ";
  for (std::size_t k = 0; k < extra.size(); ++k) {
    if (k > 0) out += ", ";
    out += KindName(extra[k].Json()) + "=" + Printed(extra[k].Json());
  }
  out += ")";
}

}  // namespace

std::string Sprint(std::span<const Value> args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A blank goes only between two operands that are both not strings: 1, 2, "a", 3 prints "1
    // 2a3".
    if (i > 0 && !args[i].Json().is_string() && !args[i - 1].Json().is_string()) out += ' ';
    if (args[i].Json().is_null()) {
      out += "<nil>";
    } else {
      AppendPrinted(out, args[i].Json());
    }
  }
  return out;
}

std::string Sprintf(std::string_view format, std::span<const Value> args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    ++i;
    const Directive directive = readDirective(format, i);
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const char verb = format[i];
    // A verb is a character: one outside ASCII is named whole, never cut into bytes.
    const std::string_view verbText =
        format.substr(i, std::max<std::size_t>(1, text::Utf8SequenceLength(format.substr(i))));
    // "%%" comes before the operand checks, so it uses up no operand and works when none are left.
    if (verb == '%') {
      out += '%';
    } else if (next >= args.size()) {
      out += "%!" + std::string(verbText) + "(MISSING)";
    } else if (verbText.size() > 1) {
      // formatOne takes a single char, so a longer verb is answered here. It still uses up its
      // operand, which keeps later verbs in step.
      out += badVerb(verbText, args[next++].Json());
    } else if (verb == 'T') {
      // The type name needs the Value itself, since the JSON alone does not tell the language's
      // int from a number in the data.
      pad(out, typeName(args[next++]), directive);
    } else {
      formatOne(out, verb, directive, args[next++].Json());
    }
    // Moves to the verb's last byte, and the loop's own step goes past it. verbText has at least
    // one byte, so the subtraction cannot wrap.
    i += verbText.size() - 1;
  }
  // next grows only after it was found below args.size(), so subspan stays in range. This also
  // runs after "%!(NOVERB)", where the operands left over are still listed.
  appendExtra(out, args.subspan(next));
  return out;
}

}  // namespace templates::render
