/*
 * Implements the functions that templates can call without registering them, along with the Value
 * type and the printing and truth rules shared with the executor. A built-in receives evaluated
 * arguments as a span of Values and returns a Value or an error text; a constant table ties names
 * to functions. A Value points at JSON, sharing ownership where it made that JSON itself, and
 * carries marks for HTML and for numbers that come from the language. The comparisons use the
 * number mark to decide which pairs may be compared. Text conversion goes through one recursive
 * printer.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <utility>

#include "pkg/templates/render/escape_internal.h"
#include "pkg/templates/render/printf_internal.h"
#include "pkg/templates/render/render.h"
#include "pkg/templates/render/value_internal.h"
#include "pkg/text/text.h"

namespace templates::render {
namespace {

using json = nlohmann::json;

const json& null() {
  // Lives until the program ends, so a default Value can point to it without owning anything.
  static const json null;
  return null;
}

std::expected<json, std::string> int64Of(const json& v) {
  if (v.is_number_integer()) return v;
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Accepts 2.0 as 2 and refuses 2.5. The bound lies just below 2^63 (about 9.223e18), so the
    // cast cannot overflow; NaN fails the first test and infinity the second.
    if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return json(static_cast<std::int64_t>(d));
  }
  return std::unexpected("expected an integer; found " + Printed(v));
}

// -1, 0, 1 for two numbers, exactly for integers and as doubles otherwise.
int compareNumbers(const json& a, const json& b) {
  if (a.is_number_float() || b.is_number_float()) {
    // Integers beyond 2^53 may be rounded here, so a large integer can equal a nearby float.
    double x = a.get<double>(), y = b.get<double>();
    return x < y ? -1 : x > y;
  }
  bool aUnsigned = a.is_number_unsigned();
  bool bUnsigned = b.is_number_unsigned();
  if (aUnsigned && bUnsigned) {
    auto x = a.get<std::uint64_t>(), y = b.get<std::uint64_t>();
    return x < y ? -1 : x > y;
  }
  if (!aUnsigned && !bUnsigned) {
    auto x = a.get<std::int64_t>(), y = b.get<std::int64_t>();
    return x < y ? -1 : x > y;
  }
  // Swaps the operands so that the mixed case below has the signed one first, then reverses the
  // sign of the answer.
  if (aUnsigned) return -compareNumbers(b, a);
  // a signed, b unsigned
  auto x = a.get<std::int64_t>();
  // Must come before the cast: -1 would turn into 18446744073709551615 and compare as the larger
  // number.
  if (x < 0) return -1;
  auto ux = static_cast<std::uint64_t>(x), y = b.get<std::uint64_t>();
  return ux < y ? -1 : ux > y;
}

// Puts the JSON library's three number types into one kind, so they can be compared with each
// other. Arrays and objects fall under kOther.
enum class Basic { kBool, kNumber, kString, kNull, kOther };

Basic basicOf(const json& v) {
  switch (v.type()) {
    case json::value_t::boolean:
      return Basic::kBool;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return Basic::kNumber;
    case json::value_t::string:
      return Basic::kString;
    case json::value_t::null:
      return Basic::kNull;
    default:
      return Basic::kOther;
  }
}

std::unexpected<std::string> incompatible(const std::string& a, const std::string& b) {
  return std::unexpected("incompatible types for comparison: " + a + " and " + b);
}

// Two numbers of the language itself, an integer and one that is not, are not compared, as in Go
// (`eq 2 2.0` is an error). A number of the data compares by value with any number: JSON does
// not say whether 3 is an integer.
std::expected<void, std::string> comparable(const Value& a, const Value& b) {
  if (!a.LanguageNumber() || !b.LanguageNumber() || a.LanguageInt() == b.LanguageInt()) return {};
  auto name = [](const Value& v) { return std::string(v.LanguageInt() ? "int" : "float64"); };
  return incompatible(name(a), name(b));
}

std::expected<bool, std::string> equalValues(const Value& left, const Value& right) {
  const json &a = left.Json(), &b = right.Json();
  Basic ka = basicOf(a), kb = basicOf(b);
  if (ka == Basic::kString && kb == Basic::kString) {
    return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
  }
  // Tested before null, so comparing an array with null is an error and not simply false.
  if (ka == Basic::kOther || kb == Basic::kOther) {
    return std::unexpected("non-comparable type " + KindName(ka == Basic::kOther ? a : b));
  }
  // Null equals null and differs from any boolean, number or string without an error, so a
  // template can test an absent field. Other pairs of different kinds fail on the next line.
  if (ka == Basic::kNull || kb == Basic::kNull) return ka == kb;
  if (ka != kb) return incompatible(KindName(a), KindName(b));
  if (auto checked = comparable(left, right); !checked) return std::unexpected(checked.error());
  if (ka == Basic::kNumber) return compareNumbers(a, b) == 0;
  // Only two booleans are left at this point.
  return a == b;
}

std::expected<int, std::string> orderOf(const Value& left, const Value& right) {
  const json &a = left.Json(), &b = right.Json();
  Basic ka = basicOf(a), kb = basicOf(b);
  auto ordered = [](Basic kind) { return kind == Basic::kNumber || kind == Basic::kString; };
  // Booleans and null can be tested for equality but have no order. The message names the left
  // operand if that is the one at fault, otherwise the right one.
  if (!ordered(ka) || !ordered(kb)) {
    return std::unexpected("invalid type for comparison: " + KindName(!ordered(ka) ? a : b));
  }
  if (ka != kb) return incompatible(KindName(a), KindName(b));
  if (auto checked = comparable(left, right); !checked) return std::unexpected(checked.error());
  if (ka == Basic::kNumber) return compareNumbers(a, b);
  // Compares bytes, not by the rules of a language: "Z" comes before "a".
  int c = a.get_ref<const std::string&>().compare(b.get_ref<const std::string&>());
  return c < 0 ? -1 : c > 0;
}

// Text of the arguments of html, js and urlquery: a single text as it is, otherwise as print.
std::string argumentText(std::span<const Value> args) {
  if (args.size() == 1 && args[0].Json().is_string()) {
    return args[0].Json().get<std::string>();
  }
  return Sprint(args);
}

std::expected<Value, std::string> wantArgs(std::string_view name, std::span<const Value> args,
                                           std::size_t want) {
  // Never succeeds; it has the result type of the built-in functions so that they can return it
  // directly.
  return std::unexpected("wrong number of args for " + std::string(name) + ": want " +
                         std::to_string(want) + " got " + std::to_string(args.size()));
}

std::expected<Value, std::string> index(std::span<const Value> args) {
  if (args.empty()) return std::unexpected("wrong number of args for index: want at least 1 got 0");
  Value item = args[0];
  // Each key is applied to the result of the one before: `index x 1 "a"` reads entry 1 of x and
  // then its key a. Without keys, x itself is returned.
  for (std::size_t k = 1; k < args.size(); ++k) {
    const json& key = args[k].Json();
    const json& container = item.Json();
    if (container.is_array() || container.is_string()) {
      auto position = int64Of(key);
      if (!position)
        return std::unexpected("cannot index " + KindName(container) + " with " + KindName(key));
      // An unsigned number too large for int64 turns negative here and is caught by the range
      // check below.
      std::int64_t p = position->get<std::int64_t>();
      std::size_t size =
          container.is_array() ? container.size() : container.get_ref<const std::string&>().size();
      if (p < 0 || static_cast<std::uint64_t>(p) >= size) {
        return std::unexpected("error calling index: index out of range: " + std::to_string(p));
      }
      if (container.is_array()) {
        // Part copies the owner of the current item along with the new position, so the document
        // stays alive when `item` is overwritten.
        item = item.Part(container[static_cast<std::size_t>(p)]);
      } else {
        // Indexing a text gives the byte as a number, not a character: `index "abc" 1` is 98.
        item = Value::Made(static_cast<unsigned char>(
            container.get_ref<const std::string&>()[static_cast<std::size_t>(p)]));
      }
    } else if (container.is_object()) {
      if (!key.is_string()) return std::unexpected("cannot index object with " + KindName(key));
      auto found = container.find(key.get_ref<const std::string&>());
      // A missing key gives null, but applying a further key to that null is an error.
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

using Outcome = std::expected<Value, std::string>;

Outcome callNot(std::span<const Value> args) {
  if (args.size() != 1) return wantArgs("not", args, 1);
  return Value::Boolean(!IsTrue(args[0].Json()));
}

Outcome callLen(std::span<const Value> args) {
  if (args.size() != 1) return wantArgs("len", args, 1);
  const json& v = args[0].Json();
  if (v.is_string()) {
    // The length of a text is in bytes, so "é" in UTF-8 counts 2. The result is marked as a
    // language integer and so cannot be compared with a literal such as 2.0.
    return Value::Int(static_cast<std::int64_t>(v.get_ref<const std::string&>().size()));
  }
  if (v.is_array() || v.is_object()) return Value::Int(static_cast<std::int64_t>(v.size()));
  return std::unexpected("error calling len: len of type " + KindName(v));
}

Outcome callSlice(std::span<const Value> args) {
  if (args.empty() || args.size() > 4) {
    return std::unexpected("wrong number of args for slice: want 1 to 4 got " +
                           std::to_string(args.size()));
  }
  const json& v = args[0].Json();
  if (!v.is_array() && !v.is_string()) {
    return std::unexpected("error calling slice: can't slice item of type " + KindName(v));
  }
  if (v.is_string() && args.size() == 4) {
    return std::unexpected("error calling slice: cannot 3-index slice a string");
  }
  std::size_t size = v.is_array() ? v.size() : v.get_ref<const std::string&>().size();
  // low, high and the capacity, which for data is its length: a third index only checks it.
  std::int64_t bounds[3] = {0, static_cast<std::int64_t>(size), static_cast<std::int64_t>(size)};
  for (std::size_t k = 1; k < args.size(); ++k) {
    auto bound = int64Of(args[k].Json());
    if (!bound) return std::unexpected("error calling slice: " + bound.error());
    // The first index replaces low, the second high, the third the capacity; those not given keep
    // their defaults. For a list of five, `slice x 1` becomes 1:5.
    bounds[k - 1] = bound->get<std::int64_t>();
  }
  // Establishes 0 <= low <= high <= capacity <= size. The tests build on each other, so the
  // capacity is known not to be negative when it is cast.
  if (bounds[0] < 0 || bounds[1] < bounds[0] || bounds[2] < bounds[1] ||
      static_cast<std::uint64_t>(bounds[2]) > size) {
    std::string range = std::to_string(bounds[0]) + ":" + std::to_string(bounds[1]);
    if (args.size() == 4) range += ":" + std::to_string(bounds[2]);
    return std::unexpected("error calling slice: index out of range: " + range);
  }
  if (v.is_string()) {
    // substr takes a length, not an end: for "hello" with 1 and 3 it takes 2 bytes from position
    // 1, "el".
    return Value::Made(v.get_ref<const std::string&>().substr(bounds[0], bounds[1] - bounds[0]));
  }
  // Builds a new array from copies of the elements; the original is not changed.
  return Value::Made(json(v.begin() + bounds[0], v.begin() + bounds[1]));
}

Outcome callPrint(std::span<const Value> args) { return Value::Made(Sprint(args)); }

Outcome callPrintln(std::span<const Value> args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    // Printed gives an empty text for null, so println writes the marker itself. Unlike print, it
    // puts a space between any two arguments.
    out += args[i].Json().is_null() ? "<nil>" : Printed(args[i].Json());
  }
  return Value::Made(out + "\n");
}

Outcome callPrintf(std::span<const Value> args) {
  if (args.empty())
    return std::unexpected("wrong number of args for printf: want at least 1 got 0");
  if (!args[0].Json().is_string()) {
    return std::unexpected("printf: format must be a string, not " + KindName(args[0].Json()));
  }
  // The format is left out of the arguments, so the first verb takes the second argument of the
  // call.
  return Value::Made(Sprintf(args[0].Json().get_ref<const std::string&>(), args.subspan(1)));
}

Outcome callEq(std::span<const Value> args) {
  if (args.size() < 2) {
    return std::unexpected("wrong number of args for eq: want at least 2 got " +
                           std::to_string(args.size()));
  }
  for (std::size_t k = 1; k < args.size(); ++k) {
    // Compares the first argument with the others from left to right and stops at the first match.
    // `eq 1 2 1` is true, while `eq 1 "a" 1` fails because the text is reached before the match.
    auto equal = equalValues(args[0], args[k]);
    if (!equal) return std::unexpected("error calling eq: " + equal.error());
    if (*equal) return Value::Boolean(true);
  }
  return Value::Boolean(false);
}

Outcome callNe(std::span<const Value> args) {
  if (args.size() != 2) return wantArgs("ne", args, 2);
  auto equal = equalValues(args[0], args[1]);
  if (!equal) return std::unexpected("error calling ne: " + equal.error());
  return Value::Boolean(!*equal);
}

// lt, le, gt and ge: the order of two numbers or two texts, tested by `holds`.
Outcome callOrder(std::string_view name, std::span<const Value> args, bool (*holds)(int order)) {
  if (args.size() != 2) return wantArgs(name, args, 2);
  auto order = orderOf(args[0], args[1]);
  if (!order) return std::unexpected("error calling " + std::string(name) + ": " + order.error());
  // The order is -1, 0 or 1, so the four operators differ only in the test they pass in.
  return Value::Boolean(holds(*order));
}

Outcome callLt(std::span<const Value> args) {
  return callOrder("lt", args, [](int order) { return order < 0; });
}
Outcome callLe(std::span<const Value> args) {
  return callOrder("le", args, [](int order) { return order <= 0; });
}
Outcome callGt(std::span<const Value> args) {
  return callOrder("gt", args, [](int order) { return order > 0; });
}
Outcome callGe(std::span<const Value> args) {
  return callOrder("ge", args, [](int order) { return order >= 0; });
}

Outcome callHtml(std::span<const Value> args) {
  std::string out;
  AppendHtmlEscaped(out, argumentText(args), false);
  return Value::Made(out);
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

void appendUpperHexEscape(std::string& out, std::string_view lead, std::uint32_t value,
                          int digits) {
  out += lead;
  // Starts with the highest digit and pads with zeros: 0x3C with four digits is shifted by 12, 8,
  // 4 and 0, which gives 003C.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += kUpperHex[(value >> shift) & 15];
}

// Characters outside ASCII that do not print: controls, blanks other than the space, line and
// paragraph separators, invisible format characters, private use and noncharacters. Unassigned
// code points are taken as printing.
bool isNonPrinting(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x80, 0xA0},        {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},
      {0x6DD, 0x6DD},      {0x70F, 0x70F},     {0x8E2, 0x8E2},     {0x1680, 0x1680},
      {0x180E, 0x180E},    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},
      {0x3000, 0x3000},    {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x13438},
      {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
      {0xF0000, 0x10FFFF},
  };
  // Catches the last two code points of every plane, as the mask ignores the bits that number the
  // plane: both 0xFFFF and 0x1FFFF give 0xFFFE.
  if ((c & 0xFFFE) == 0xFFFE) return true;
  return std::any_of(std::begin(kRanges), std::end(kRanges),
                     [c](const auto& range) { return c >= range.first && c <= range.second; });
}

// The js function: backslash escapes for quotes and backslashes, \uXXXX in upper-case hex for
// what could end a script or an attribute (<, >, &, =), for controls and for characters that do
// not print. Runs of other bytes are copied at once.
std::string jsEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Start of the bytes not yet copied. Each escape first copies the text from here up to itself
  // and then moves the start behind it; the rest is copied after the loop.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t size = 1;
    if (c >= 0x80) {
      const text::Rune rune = text::DecodeRune(text.substr(i));
      size = rune.size;
      // A malformed byte is copied as it is.
      if (rune.value == text::kReplacementCharacter || !isNonPrinting(rune.value)) {
        i += size;
        continue;
      }
      out.append(text, run, i - run);
      appendUpperHexEscape(out, "\\u", rune.value,
                           rune.value > 0xFFFF ? 5 + (rune.value > 0xFFFFF) : 4);
    } else if (c >= 0x20 && std::string_view("\\'\"<>&=").find(c) == std::string_view::npos) {
      ++i;
      continue;
    } else {
      out.append(text, run, i - run);
      if (c == '\\' || c == '\'' || c == '"') {
        out += '\\';
        out += static_cast<char>(c);
      } else {
        appendUpperHexEscape(out, "\\u", c, 4);
      }
    }
    i += size;
    run = i;
  }
  out.append(text, run);
  return out;
}

// The urlquery function: every byte but the unreserved ones percent-encoded, in upper-case hex.
std::string queryEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Works on bytes, so a character outside ASCII gets one escape per byte: "é" becomes %C3%A9. A
    // space becomes %20, not a plus sign.
    if (text::IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') continue;
    out.append(text, run, i - run);
    appendUpperHexEscape(out, "%", static_cast<unsigned char>(c), 2);
    run = i + 1;
  }
  out.append(text, run);
  return out;
}

Outcome callJs(std::span<const Value> args) { return Value::Made(jsEscaped(argumentText(args))); }

Outcome callUrlquery(std::span<const Value> args) {
  return Value::Made(queryEscaped(argumentText(args)));
}

Outcome callMarkdown(std::span<const Value> args) {
  if (args.size() != 1) return wantArgs("markdown", args, 1);
  const json& v = args[0].Json();
  // Marked as HTML, which Print passes on to the escaping step. A value that is not a text is
  // printed first and then rendered.
  return Value::Made(Markdown(v.is_string() ? v.get_ref<const std::string&>() : Printed(v)), true);
}

// Every function the language knows without being given it. "and" and "or" evaluate their
// arguments lazily, so the executor runs them itself.
constexpr BuiltinFunction kBuiltins[] = {
    {"and", nullptr},
    {"or", nullptr},
    {"not", callNot},
    {"len", callLen},
    {"index", index},
    {"slice", callSlice},
    {"print", callPrint},
    {"printf", callPrintf},
    {"println", callPrintln},
    {"eq", callEq},
    {"ne", callNe},
    {"lt", callLt},
    {"le", callLe},
    {"gt", callGt},
    {"ge", callGe},
    {"html", callHtml},
    {"js", callJs},
    {"urlquery", callUrlquery},
    {"markdown", callMarkdown},
};

}  // namespace

Value::Value() : json_(&null()) {}

Value Value::Made(nlohmann::json json, bool html) {
  Value value;
  // Copies of the Value share this JSON through the shared pointer, so copying a Value does not
  // copy the data.
  value.owner_ = std::make_shared<const nlohmann::json>(std::move(json));
  value.json_ = value.owner_.get();
  value.html_ = html;
  return value;
}

Value Value::Boolean(bool truth) {
  static const nlohmann::json kTrue = true, kFalse = false;
  return Value(truth ? kTrue : kFalse);
}

Value Value::Int(std::int64_t number) {
  Value value = Made(number);
  // Marks a number computed by the template language, as opposed to one read from the data.
  value.language_ = true;
  return value;
}

Value Value::Literal(const nlohmann::json& constant) {
  Value value(constant);
  value.language_ = true;
  return value;
}

Value Value::Part(const nlohmann::json& part) const {
  // Copying the whole Value keeps the same owner, so `part` must lie inside this value's JSON;
  // nothing else would keep it alive. Both marks are cleared, since a part of marked HTML is not
  // HTML itself and a number found inside data is a data number.
  Value value = *this;
  value.json_ = &part;
  value.html_ = false;
  value.language_ = false;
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

// False are null, false, zero, the empty text, the empty array and the empty object. The text "0"
// is true because it is not empty.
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
      // A null on its own prints nothing. Inside an array or object the loops below write <nil>
      // first, and the recursive call then adds nothing.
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
      // Elements are separated by spaces and texts are not quoted: [1, null, "a"] prints as [1
      // <nil> a].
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
      // The library's default object keeps its keys sorted, so the output does not depend on
      // insertion order: b null and a 1 print as map[a:1 b:<nil>].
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

std::span<const BuiltinFunction> Builtins() { return kBuiltins; }

const BuiltinFunction* FindBuiltin(std::string_view name) {
  for (const BuiltinFunction& function : kBuiltins) {
    // The pointer leads into the constant table, so it stays valid and can be kept; an unknown
    // name gives null.
    if (function.name == name) return &function;
  }
  return nullptr;
}

std::expected<Value, std::string> CallBuiltin(std::string_view name, std::span<const Value> args) {
  const BuiltinFunction* function = FindBuiltin(name);
  // "and" and "or" have no function pointer and would be reported as not defined here, so the
  // caller has to handle them beforehand.
  if (function != nullptr && function->call != nullptr) return function->call(args);
  return std::unexpected("function \"" + std::string(name) + "\" not defined");
}

}  // namespace templates::render
