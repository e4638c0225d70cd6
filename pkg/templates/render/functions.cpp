#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "pkg/templates/render/escape.h"
#include "pkg/templates/render/render.h"
#include "pkg/templates/render/value.h"
#include "pkg/text/text.h"

namespace templates::render {
namespace {

using json = nlohmann::json;

const json& Null() {
  static const json null;
  return null;
}

std::string FormatFloat(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  auto scientific = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  std::string_view text(buffer, scientific.ptr - buffer);
  int exponent = std::atoi(text.data() + text.find('e') + 1);
  // Plain notation for moderate exponents, as a reader expects "1500" rather than "1.5e+03".
  if (exponent < -4 || exponent >= 21) return std::string(text);
  auto fixed = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed);
  return std::string(buffer, fixed.ptr - buffer);
}

std::expected<json, std::string> Int64Of(const json& v) {
  if (v.is_number_integer()) return v;
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return json(static_cast<std::int64_t>(d));
  }
  return std::unexpected("expected an integer; found " + Printed(v));
}

// -1, 0, 1 for two numbers, exactly for integers and as doubles otherwise.
int CompareNumbers(const json& a, const json& b) {
  if (a.is_number_integer() && b.is_number_integer()) {
    bool a_unsigned = a.is_number_unsigned();
    bool b_unsigned = b.is_number_unsigned();
    if (a_unsigned && b_unsigned) {
      auto x = a.get<std::uint64_t>(), y = b.get<std::uint64_t>();
      return x < y ? -1 : x > y;
    }
    if (!a_unsigned && !b_unsigned) {
      auto x = a.get<std::int64_t>(), y = b.get<std::int64_t>();
      return x < y ? -1 : x > y;
    }
    if (a_unsigned) return -CompareNumbers(b, a);
    // a signed, b unsigned
    auto x = a.get<std::int64_t>();
    if (x < 0) return -1;
    auto ux = static_cast<std::uint64_t>(x), y = b.get<std::uint64_t>();
    return ux < y ? -1 : ux > y;
  }
  double x = a.get<double>(), y = b.get<double>();
  return x < y ? -1 : x > y;
}

enum class Basic { kBool, kNumber, kString, kNull, kOther };

Basic BasicOf(const json& v) {
  if (v.is_boolean()) return Basic::kBool;
  if (v.is_number()) return Basic::kNumber;
  if (v.is_string()) return Basic::kString;
  if (v.is_null()) return Basic::kNull;
  return Basic::kOther;
}

std::expected<bool, std::string> Equal(const json& a, const json& b) {
  Basic ka = BasicOf(a), kb = BasicOf(b);
  if (ka == Basic::kOther || kb == Basic::kOther) {
    return std::unexpected("non-comparable type " + KindName(ka == Basic::kOther ? a : b));
  }
  if (ka == Basic::kNull || kb == Basic::kNull) return ka == kb;
  if (ka != kb) {
    return std::unexpected("incompatible types for comparison: " + KindName(a) + " and " +
                           KindName(b));
  }
  if (ka == Basic::kNumber) return CompareNumbers(a, b) == 0;
  return a == b;
}

std::expected<int, std::string> Order(const json& a, const json& b) {
  Basic ka = BasicOf(a), kb = BasicOf(b);
  if ((ka != Basic::kNumber && ka != Basic::kString) ||
      (kb != Basic::kNumber && kb != Basic::kString)) {
    return std::unexpected("invalid type for comparison: " +
                           KindName((ka != Basic::kNumber && ka != Basic::kString) ? a : b));
  }
  if (ka != kb) {
    return std::unexpected("incompatible types for comparison: " + KindName(a) + " and " +
                           KindName(b));
  }
  if (ka == Basic::kNumber) return CompareNumbers(a, b);
  int c = a.get_ref<const std::string&>().compare(b.get_ref<const std::string&>());
  return c < 0 ? -1 : c > 0;
}

std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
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

std::size_t RuneCount(std::string_view s) {
  std::size_t count = 0;
  for (char c : s) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// print: operands separated by a space when neither side is a text.
std::string Sprint(std::span<const Value> args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0 && !args[i].Json().is_string() && !args[i - 1].Json().is_string()) out += ' ';
    if (args[i].Json().is_null()) {
      out += "<nil>";
    } else {
      AppendPrinted(out, args[i].Json());
    }
  }
  return out;
}

struct Directive {
  bool minus = false, plus = false, space = false, zero = false, sharp = false;
  int width = -1;
  int precision = -1;
};

void Pad(std::string& out, std::string_view text, const Directive& directive) {
  std::size_t length = RuneCount(text);
  std::size_t width = directive.width < 0 ? 0 : static_cast<std::size_t>(directive.width);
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

std::string CFormat(const Directive& directive, char conversion, std::string_view length) {
  std::string format = "%";
  if (directive.minus) format += '-';
  if (directive.plus) format += '+';
  if (directive.space) format += ' ';
  if (directive.zero) format += '0';
  if (directive.sharp) format += '#';
  if (directive.width >= 0) format += std::to_string(std::min(directive.width, 1000));
  if (directive.precision >= 0) format += "." + std::to_string(std::min(directive.precision, 1000));
  format += length;
  format += conversion;
  return format;
}

template <typename T>
std::string CPrint(const std::string& format, T value) {
  char buffer[2200];
  int n = std::snprintf(buffer, sizeof buffer, format.c_str(), value);
  if (n < 0) return {};
  return std::string(buffer, std::min<std::size_t>(n, sizeof buffer - 1));
}

std::string BadVerb(char verb, const json& v) {
  return std::string("%!") + verb + "(" + KindName(v) + "=" + Printed(v) + ")";
}

void FormatOne(std::string& out, char verb, const Directive& directive, const json& v) {
  switch (verb) {
    case 'v':
    case 's': {
      std::string text = v.is_null() ? "<nil>" : Printed(v);
      if (directive.precision >= 0) {
        std::size_t runes = 0, i = 0;
        while (i < text.size() && runes < static_cast<std::size_t>(directive.precision)) {
          ++i;
          while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
          ++runes;
        }
        text.resize(i);
      }
      Directive padding = directive;
      padding.zero = directive.zero && v.is_number();
      Pad(out, text, padding);
      return;
    }
    case 'q':
      if (!v.is_string()) {
        out += BadVerb(verb, v);
        return;
      }
      Pad(out, Quoted(v.get_ref<const std::string&>()), directive);
      return;
    case 't':
      if (!v.is_boolean()) {
        out += BadVerb(verb, v);
        return;
      }
      Pad(out, v.get<bool>() ? "true" : "false", directive);
      return;
    case 'd':
    case 'o':
    case 'b':
    case 'c':
    case 'x':
    case 'X': {
      if ((verb == 'x' || verb == 'X') && v.is_string()) {
        std::string hex;
        for (char c : v.get_ref<const std::string&>()) {
          char buffer[4];
          std::snprintf(buffer, sizeof buffer, verb == 'x' ? "%02x" : "%02X",
                        static_cast<unsigned char>(c));
          hex += buffer;
        }
        Pad(out, hex, directive);
        return;
      }
      if (!v.is_number_integer()) {
        out += BadVerb(verb, v);
        return;
      }
      if (verb == 'c') {
        std::int64_t code = v.get<std::int64_t>();
        json text = std::string(1, static_cast<char>(code & 0x7F));
        if (code >= 0x80 && code <= 0x10FFFF) {
          std::string utf8;
          // A surrogate has no UTF-8 form; it prints as the replacement character.
          if (!text::AppendRune(utf8, static_cast<char32_t>(code))) {
            text::AppendRune(utf8, text::kReplacementCharacter);
          }
          text = utf8;
        }
        Pad(out, text.get_ref<const std::string&>(), directive);
        return;
      }
      if (verb == 'b') {
        std::uint64_t magnitude = v.is_number_unsigned() ? v.get<std::uint64_t>()
                                  : v.get<std::int64_t>() < 0
                                      ? 0 - static_cast<std::uint64_t>(v.get<std::int64_t>())
                                      : static_cast<std::uint64_t>(v.get<std::int64_t>());
        std::string bits;
        do {
          bits.insert(bits.begin(), static_cast<char>('0' + (magnitude & 1)));
          magnitude >>= 1;
        } while (magnitude != 0);
        if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0) bits.insert(0, "-");
        Pad(out, bits, directive);
        return;
      }
      char conversion = verb == 'd' ? (v.is_number_unsigned() ? 'u' : 'd') : verb;
      if (v.is_number_unsigned()) {
        out += CPrint(CFormat(directive, conversion, "ll"),
                      static_cast<unsigned long long>(v.get<std::uint64_t>()));
      } else if (verb == 'd') {
        out += CPrint(CFormat(directive, conversion, "ll"),
                      static_cast<long long>(v.get<std::int64_t>()));
      } else {
        // Hexadecimal and octal of a negative number carry a sign, not a two's complement.
        std::int64_t n = v.get<std::int64_t>();
        std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : n;
        std::string digits = CPrint(CFormat(Directive{}, conversion, "ll"),
                                    static_cast<unsigned long long>(magnitude));
        if (directive.sharp) digits.insert(0, verb == 'o' ? "0" : verb == 'x' ? "0x" : "0X");
        if (n < 0) digits.insert(0, "-");
        Pad(out, digits, directive);
      }
      return;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
      if (!v.is_number()) {
        out += BadVerb(verb, v);
        return;
      }
      if (verb == 'g' && directive.precision < 0) {
        std::string text = FormatFloat(v.get<double>());
        if (directive.plus && v.get<double>() >= 0) text.insert(0, "+");
        Pad(out, text, directive);
        return;
      }
      {
        Directive c_spec = directive;
        if (c_spec.precision < 0 && (verb == 'f' || verb == 'F' || verb == 'e' || verb == 'E')) {
          c_spec.precision = 6;
        }
        out += CPrint(CFormat(c_spec, verb, ""), v.get<double>());
      }
      return;
    default:
      out += BadVerb(verb, v);
  }
}

std::string Sprintf(std::string_view format, std::span<const Value> args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    Directive directive;
    ++i;
    for (; i < format.size(); ++i) {
      char f = format[i];
      if (f == '-')
        directive.minus = true;
      else if (f == '+')
        directive.plus = true;
      else if (f == ' ')
        directive.space = true;
      else if (f == '0')
        directive.zero = true;
      else if (f == '#')
        directive.sharp = true;
      else
        break;
    }
    auto number = [&]() {
      int value = -1;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        value = (value < 0 ? 0 : value) * 10 + (format[i] - '0');
        value = std::min(value, 100000);
        ++i;
      }
      return value;
    };
    directive.width = number();
    if (i < format.size() && format[i] == '.') {
      ++i;
      directive.precision = std::max(number(), 0);
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    FormatOne(out, verb, directive, args[next++].Json());
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += KindName(args[k].Json()) + "=" + Printed(args[k].Json());
    }
    out += ")";
  }
  return out;
}

// Text of the arguments of html, js and urlquery: a single text as it is, otherwise as print.
std::string ArgumentText(std::span<const Value> args) {
  if (args.size() == 1 && args[0].Json().is_string()) {
    return args[0].Json().get<std::string>();
  }
  return Sprint(args);
}

std::expected<Value, std::string> WantArgs(std::string_view name, std::span<const Value> args,
                                           std::size_t want) {
  return std::unexpected("wrong number of args for " + std::string(name) + ": want " +
                         std::to_string(want) + " got " + std::to_string(args.size()));
}

std::expected<Value, std::string> Index(std::span<const Value> args) {
  if (args.empty()) return std::unexpected("wrong number of args for index: want at least 1 got 0");
  Value item = args[0];
  for (std::size_t k = 1; k < args.size(); ++k) {
    const json& key = args[k].Json();
    const json& container = item.Json();
    if (container.is_array() || container.is_string()) {
      auto position = Int64Of(key);
      if (!position)
        return std::unexpected("cannot index " + KindName(container) + " with " + KindName(key));
      std::int64_t p = position->get<std::int64_t>();
      std::size_t size =
          container.is_array() ? container.size() : container.get_ref<const std::string&>().size();
      if (p < 0 || static_cast<std::uint64_t>(p) >= size) {
        return std::unexpected("error calling index: index out of range: " + std::to_string(p));
      }
      if (container.is_array()) {
        item = item.Part(container[static_cast<std::size_t>(p)]);
      } else {
        item = Value::Made(static_cast<unsigned char>(
            container.get_ref<const std::string&>()[static_cast<std::size_t>(p)]));
      }
    } else if (container.is_object()) {
      if (!key.is_string()) return std::unexpected("cannot index object with " + KindName(key));
      auto found = container.find(key.get_ref<const std::string&>());
      item = found == container.end() ? Value() : item.Part(*found);
    } else if (container.is_null()) {
      return std::unexpected("error calling index: index of untyped nil");
    } else {
      return std::unexpected("error calling index: can't index item of type " +
                             KindName(container));
    }
  }
  return item;
}

constexpr std::string_view kBuiltins[] = {
    "and", "or", "not", "len", "index", "print", "printf",   "println",  "eq",   "ne",
    "lt",  "le", "gt",  "ge",  "html",  "js",    "urlquery", "markdown", "slice"};

}  // namespace

Value::Value() : json_(&Null()) {}

Value Value::Made(nlohmann::json json, bool html) {
  Value value;
  value.owner_ = std::make_shared<const nlohmann::json>(std::move(json));
  value.json_ = value.owner_.get();
  value.html_ = html;
  return value;
}

Value Value::Part(const nlohmann::json& part) const {
  Value value = *this;
  value.json_ = &part;
  value.html_ = false;
  return value;
}

std::string KindName(const nlohmann::json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "nil";
    case json::value_t::boolean:
      return "bool";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    default:
      return "number";
  }
}

bool IsTrue(const nlohmann::json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return false;
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
      return !value.empty();
    case json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case json::value_t::number_float:
      return value.get<double>() != 0;
    default:
      return false;
  }
}

void AppendPrinted(std::string& out, const nlohmann::json& value) { AppendPrinted(out, value, 0); }

void AppendPrinted(std::string& out, const nlohmann::json& value, int depth) {
  // Data nested deeper than this is elided rather than risking the stack.
  if (depth > 1000) {
    out += "...";
    return;
  }
  switch (value.type()) {
    case json::value_t::null:
      return;
    case json::value_t::string:
      out += value.get_ref<const std::string&>();
      return;
    case json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case json::value_t::number_float:
      out += FormatFloat(value.get<double>());
      return;
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ' ';
        first = false;
        if (element.is_null()) out += "<nil>";
        AppendPrinted(out, element, depth + 1);
      }
      out += ']';
      return;
    }
    case json::value_t::object: {
      out += "map[";
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) out += ' ';
        first = false;
        out += key;
        out += ':';
        if (element.is_null()) out += "<nil>";
        AppendPrinted(out, element, depth + 1);
      }
      out += ']';
      return;
    }
    default:
      return;
  }
}

std::string Printed(const nlohmann::json& value) {
  std::string out;
  AppendPrinted(out, value);
  return out;
}

bool IsBuiltin(std::string_view name) {
  return std::find(std::begin(kBuiltins), std::end(kBuiltins), name) != std::end(kBuiltins);
}

std::expected<Value, std::string> CallBuiltin(std::string_view name, std::span<const Value> args) {
  if (name == "not") {
    if (args.size() != 1) return WantArgs(name, args, 1);
    return Value::Made(!IsTrue(args[0].Json()));
  }
  if (name == "len") {
    if (args.size() != 1) return WantArgs(name, args, 1);
    const json& v = args[0].Json();
    if (v.is_string()) return Value::Made(v.get_ref<const std::string&>().size());
    if (v.is_array() || v.is_object()) return Value::Made(v.size());
    return std::unexpected("error calling len: len of type " + KindName(v));
  }
  if (name == "index") return Index(args);
  if (name == "slice") {
    if (args.empty() || args.size() > 3) {
      return std::unexpected("wrong number of args for slice: want 1 to 3 got " +
                             std::to_string(args.size()));
    }
    const json& v = args[0].Json();
    if (!v.is_array() && !v.is_string()) {
      return std::unexpected("error calling slice: can't slice item of type " + KindName(v));
    }
    std::size_t size = v.is_array() ? v.size() : v.get_ref<const std::string&>().size();
    std::int64_t bounds[2] = {0, static_cast<std::int64_t>(size)};
    for (std::size_t k = 1; k < args.size(); ++k) {
      auto bound = Int64Of(args[k].Json());
      if (!bound) return std::unexpected("error calling slice: " + bound.error());
      bounds[k - 1] = bound->get<std::int64_t>();
    }
    if (bounds[0] < 0 || bounds[1] < bounds[0] || static_cast<std::uint64_t>(bounds[1]) > size) {
      return std::unexpected("error calling slice: index out of range: " +
                             std::to_string(bounds[0]) + ":" + std::to_string(bounds[1]));
    }
    if (v.is_string()) {
      return Value::Made(v.get_ref<const std::string&>().substr(bounds[0], bounds[1] - bounds[0]));
    }
    return Value::Made(json(v.begin() + bounds[0], v.begin() + bounds[1]));
  }
  if (name == "print") return Value::Made(Sprint(args));
  if (name == "println") {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0) out += ' ';
      out += args[i].Json().is_null() ? "<nil>" : Printed(args[i].Json());
    }
    return Value::Made(out + "\n");
  }
  if (name == "printf") {
    if (args.empty())
      return std::unexpected("wrong number of args for printf: want at least 1 got 0");
    if (!args[0].Json().is_string()) {
      return std::unexpected("printf: format must be a string, not " + KindName(args[0].Json()));
    }
    return Value::Made(Sprintf(args[0].Json().get_ref<const std::string&>(), args.subspan(1)));
  }
  if (name == "eq") {
    if (args.size() < 2) {
      return std::unexpected("wrong number of args for eq: want at least 2 got " +
                             std::to_string(args.size()));
    }
    for (std::size_t k = 1; k < args.size(); ++k) {
      auto equal = Equal(args[0].Json(), args[k].Json());
      if (!equal) return std::unexpected("error calling eq: " + equal.error());
      if (*equal) return Value::Made(true);
    }
    return Value::Made(false);
  }
  if (name == "ne") {
    if (args.size() != 2) return WantArgs(name, args, 2);
    auto equal = Equal(args[0].Json(), args[1].Json());
    if (!equal) return std::unexpected("error calling ne: " + equal.error());
    return Value::Made(!*equal);
  }
  if (name == "lt" || name == "le" || name == "gt" || name == "ge") {
    if (args.size() != 2) return WantArgs(name, args, 2);
    auto order = Order(args[0].Json(), args[1].Json());
    if (!order) return std::unexpected("error calling " + std::string(name) + ": " + order.error());
    bool result = name == "lt"   ? *order < 0
                  : name == "le" ? *order <= 0
                  : name == "gt" ? *order > 0
                                 : *order >= 0;
    return Value::Made(result);
  }
  if (name == "html") {
    std::string out;
    AppendHtmlEscaped(out, ArgumentText(args), false);
    return Value::Made(out);
  }
  if (name == "js") {
    std::string out;
    AppendJsStringEscaped(out, ArgumentText(args));
    return Value::Made(out);
  }
  if (name == "urlquery") {
    std::string out;
    AppendUrlEscaped(out, ArgumentText(args), false);
    return Value::Made(out);
  }
  if (name == "markdown") {
    if (args.size() != 1) return WantArgs(name, args, 1);
    const json& v = args[0].Json();
    return Value::Made(Markdown(v.is_string() ? v.get_ref<const std::string&>() : Printed(v)),
                       true);
  }
  return std::unexpected("function \"" + std::string(name) + "\" not defined");
}

}  // namespace templates::render
