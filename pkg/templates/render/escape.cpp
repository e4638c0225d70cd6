// The value escapers, and the choice between them that a context makes.
#include "pkg/templates/render/escape_internal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

#include "pkg/text/text.h"

namespace templates::render {
namespace {

using ByteSet = std::array<bool, 256>;

template <typename Pick>
constexpr ByteSet byteSet(Pick pick) {
  ByteSet set{};
  for (unsigned byte = 0; byte < 256; ++byte) set[byte] = pick(static_cast<char>(byte));
  return set;
}

// Copies the runs of `text` that need no escape as they are and hands each other byte to
// `replace(out, i)`, which appends its escape and returns how many bytes after it it took too.
template <typename Replace>
void appendEscapingRuns(std::string& out, std::string_view text, const ByteSet& special,
                        Replace replace) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!special[static_cast<unsigned char>(text[i])]) continue;
    out.append(text.data() + run, i - run);
    i += replace(out, i);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

constexpr std::string_view kHexDigits = "0123456789abcdef";

// Writes a template value so that it stays data at the point of the page where it lands.
// AppendEscaped picks an escaper by the tokenizer state, then by attribute or element, then by the
// state of the script, style or URL inside. Attribute values pass through two layers, first the
// inner language and then HTML. ValueRefusal is meant to be asked beforehand: some contexts it
// turns down, such as an ambiguous URL part, end in a logic_error here. AfterValue tells where the
// text behind the value starts and has to agree with what the escapers write.
bool isJsIdentifierPart(char c) {
  return text::IsAsciiAlnum(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

void appendUnicodeEscape(std::string& out, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", value);
  out += buffer;
}

// U+2028 and U+2029 end lines in script; they are three bytes E2 80 A8 / E2 80 A9.
bool isLineSeparatorAt(std::string_view s, std::size_t i) {
  // The bound on i + 2 comes first so that a sequence cut off at the end of the text is not read
  // past it.
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 &&
         static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
          static_cast<unsigned char>(s[i + 2]) == 0xA9);
}

// Data nested deeper than this is written as null rather than risking the stack.
constexpr int kMaxNesting = 1000;

// Walks arrays and objects itself instead of dumping the whole value, so that strings and keys at
// every level go through text::AppendJsonString. The outermost value has depth 0; one at depth
// 1001 is replaced by null, which keeps the literal well formed.
void appendJson(std::string& out, const nlohmann::json& value, int depth = 0) {
  if (depth > kMaxNesting) {
    out += "null";
    return;
  }
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      text::AppendJsonString(out, value.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        appendJson(out, element, depth + 1);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) out += ',';
        first = false;
        text::AppendJsonString(out, key);
        out += ':';
        appendJson(out, element, depth + 1);
      }
      out += '}';
      return;
    }
    // dump() would write a discarded value as "<discarded>", which is not an expression.
    case nlohmann::json::value_t::discarded:
      out += "null";
      return;
    // Null, booleans and numbers hold no text to escape. dump() writes NaN and infinity as null.
    default:
      out += value.dump();
      return;
  }
}

// Escapes regular-expression syntax as well as what a script string needs.
void appendJsRegexpEscaped(std::string& out, std::string_view text) {
  if (text.empty()) {
    out += "(?:)";  // an empty value must not turn the expression into a comment
    return;
  }
  for (char c : text) {
    if (std::string_view("$()*+-.?[]^{|}").find(c) != std::string_view::npos) {
      out += '\\';
      out += c;
    } else {
      AppendJsStringEscaped(out, std::string_view(&c, 1));
    }
  }
}

// A list of what may pass, not of what may not: "10px" and "#fff" do, while "url(x)" fails on its
// parenthesis. Quotes, colons, semicolons, slashes and backslashes fail too, so the value cannot
// end a declaration or open a comment. Empty text passes.
bool isSafeCss(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return text::IsAsciiAlnum(c) || c == ' ' || c == '#' || c == '%' || c == '.' || c == ',' ||
           c == '-' || c == '_';
  });
}

}  // namespace

namespace {

constexpr ByteSet kHtmlSpecial = byteSet([](char c) {
  return c == '&' || c == '<' || c == '>' || c == '"' || c == '\'' || c == '+' || c == '\0';
});

std::string_view htmlEscape(char c, bool escapePlus) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&#34;";
    case '\'':
      return "&#39;";
    case '+':
      return escapePlus ? "&#43;" : "+";
    default:
      return "\xEF\xBF\xBD";  // NUL
  }
}

constexpr ByteSet kHtmlNospaceSpecial = byteSet([](char c) {
  return kHtmlSpecial[static_cast<unsigned char>(c)] || c == '\t' || c == '\n' || c == '\v' ||
         c == '\f' || c == '\r' || c == ' ' || c == '=' || c == '`';
});

std::string_view htmlNospaceEscape(char c) {
  switch (c) {
    case '\t':
      return "&#9;";
    case '\n':
      return "&#10;";
    case '\v':
      return "&#11;";
    case '\f':
      return "&#12;";
    case '\r':
      return "&#13;";
    case ' ':
      return "&#32;";
    case '=':
      return "&#61;";
    case '`':
      return "&#96;";
    default:
      return htmlEscape(c, true);
  }
}

}  // namespace

void AppendHtmlEscaped(std::string& out, std::string_view text, bool escapePlus) {
  appendEscapingRuns(out, text, kHtmlSpecial, [&](std::string& to, std::size_t i) {
    to += htmlEscape(text[i], escapePlus);
    return 0;
  });
}

void AppendHtmlNospaceEscaped(std::string& out, std::string_view text) {
  if (text.empty()) {
    out += kFilteredValue;  // an empty unquoted value would swallow the next attribute
    return;
  }
  appendEscapingRuns(out, text, kHtmlNospaceSpecial, [&](std::string& to, std::size_t i) {
    to += htmlNospaceEscape(text[i]);
    return 0;
  });
}

void AppendJsStringEscaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '/':
        out += "\\/";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '"':
      case '\'':
      case '`':
      case '&':
      case '+':
      case '<':
      case '>':
      case '$':
      case '{':
      case '}':
        appendUnicodeEscape(out, u);
        continue;
      default:
        break;
    }
    if (u < 0x20 || u == 0x7F) {
      appendUnicodeEscape(out, u);
    } else if (isLineSeparatorAt(text, i)) {
      appendUnicodeEscape(out, static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      // The loop's own step takes the third byte.
      i += 2;
    } else {
      out += c;
    }
  }
}

// Writes a whole expression: a string brings its own quotes, and arrays and objects their
// brackets.
void AppendJsValue(std::string& out, const nlohmann::json& value) {
  std::string literal;
  appendJson(literal, value);
  // Keeps identifiers and numbers from running into the neighbouring code.
  bool pad = !literal.empty() &&
             (isJsIdentifierPart(literal.front()) || isJsIdentifierPart(literal.back()));
  // -3 ends in a digit and so is padded: after "x-" it gives "x- -3 " and not a decrement.
  if (pad) out += ' ';
  out += literal;
  if (pad) out += ' ';
}

namespace {

constexpr bool isUrlUnreserved(char c) {
  return text::IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

constexpr ByteSet kUrlQuerySpecial = byteSet([](char c) { return !isUrlUnreserved(c); });
// In a path the reserved characters pass too, and '%' is looked at: an escape stays as it is.
constexpr ByteSet kUrlPathSpecial = byteSet([](char c) {
  return !isUrlUnreserved(c) &&
         std::string_view("!#$&*+,/:;=?@[]").find(c) == std::string_view::npos;
});

void appendPercentEscape(std::string& out, char c) {
  const auto byte = static_cast<unsigned char>(c);
  const char escape[] = {'%', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
  out.append(escape, sizeof escape);
}

}  // namespace

void AppendUrlEscaped(std::string& out, std::string_view text, bool normalize) {
  appendEscapingRuns(out, text, normalize ? kUrlPathSpecial : kUrlQuerySpecial,
                     [&](std::string& to, std::size_t i) {
                       const bool keptEscape = normalize && text[i] == '%' && i + 2 < text.size() &&
                                               text::HexDigitValue(text[i + 1]) >= 0 &&
                                               text::HexDigitValue(text[i + 2]) >= 0;
                       if (keptEscape) {
                         to += '%';
                       } else {
                         appendPercentEscape(to, text[i]);
                       }
                       return 0;
                     });
}

namespace {

// Whether an address, read as a browser's URL parser reads it (blanks and controls stripped at
// the start, tabs and line breaks dropped anywhere, so that "\t java\nscript:" is the scheme it
// looks like), names a safe scheme or none. The address is `first` followed by `second`.
bool isSafeAddress(std::string_view first, std::string_view second) {
  constexpr std::size_t kLongestSafeScheme = 6;  // "mailto"
  char scheme[kLongestSafeScheme];
  std::size_t length = 0;  // past kLongestSafeScheme: a scheme none of the safe ones can be
  bool started = false;
  for (std::string_view part : {first, second}) {
    for (char c : part) {
      if (!started) {
        if (static_cast<unsigned char>(c) <= 0x20) continue;
        if (!text::IsAsciiAlpha(c)) return true;  // no scheme: relative
        started = true;
      }
      if (c == '\t' || c == '\n' || c == '\r') continue;
      if (c == ':') {
        if (length > kLongestSafeScheme) return false;
        const std::string_view name(scheme, length);
        return name == "http" || name == "https" || name == "mailto";
      }
      if (!IsSchemeCharacter(c)) return true;  // a path that holds no scheme
      if (length < kLongestSafeScheme) scheme[length] = text::AsciiLower(c);
      if (length <= kLongestSafeScheme) ++length;
    }
  }
  return true;  // no ':' ends a scheme
}

}  // namespace

bool IsSafeUrl(std::string_view url) { return isSafeAddress(url, {}); }

namespace {

constexpr ByteSet kCssSpecial = byteSet([](char c) {
  return static_cast<unsigned char>(c) < 0x80 && !text::IsAsciiAlnum(c) &&
         std::string_view(" #%,-._").find(c) == std::string_view::npos;
});

}  // namespace

void AppendCssEscaped(std::string& out, std::string_view text) {
  appendEscapingRuns(out, text, kCssSpecial, [&](std::string& to, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const unsigned code = byte == 0 ? 0xFFFDu : unsigned{byte};
    to += '\\';
    int shift = 12;
    while (shift > 0 && (code >> shift) == 0) shift -= 4;  // no leading zeros
    for (; shift >= 0; shift -= 4) to += kHexDigits[(code >> shift) & 0xF];
    // A hex digit or a blank after the escape would be read as part of it.
    if (i + 1 < text.size() &&
        (text::HexDigitValue(text[i + 1]) >= 0 || text[i + 1] == ' ' || text[i + 1] == '\t')) {
      to += ' ';
    }
    return 0;
  });
}

namespace {

// Comment text. Dashes and '!' that end the value are escaped too, so that data never ends the
// comment together with the text that follows it.
void appendCommentEscaped(std::string& out, const Context& context, std::string_view text) {
  if (text.empty() && context.html != Html::kComment) {
    out += ' ';  // a value that is not there still takes the comment past its dashes
    return;
  }
  // When the text is all dashes and '!', find_last_not_of returns npos, and adding 1 wraps to 0,
  // so the whole text counts as tail. "a--" has a tail of two and becomes a&#45;&#45;. Dashes
  // further in can stay, since the '>' that would complete "-->" is escaped.
  const std::size_t tail = text.find_last_not_of("-!") + 1;
  AppendHtmlEscaped(out, text.substr(0, tail));
  for (char c : text.substr(tail)) out += c == '-' ? "&#45;" : "&#33;";
}

// A value in place of an attribute name may only be a name of an ordinary attribute.
void appendAttributeName(std::string& out, std::string_view name) {
  // Names whose values are read as a URL, script, style or srcset are replaced, as are empty names
  // and names with other characters, such as a space or '=', that would start something new in the
  // tag.
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return text::IsAsciiAlnum(c) || c == '-';
  }) && AttributeKindOf(name) == Attribute::kPlain;
  out += plain ? name : kFilteredValue;
}

// Whether the text, read where a scheme may already have begun, goes on with scheme characters
// up to a ':' (tabs and line breaks dropped, as the URL parser drops them).
bool mayEndScheme(std::string_view url) {
  for (char c : url) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') return true;
    if (!IsSchemeCharacter(c)) return false;
  }
  return false;
}

void appendFilteredUrl(std::string& out, std::string_view schemeSoFar, std::string_view url) {
  if (!isSafeAddress(schemeSoFar, url)) {
    out += '#';
    out += kFilteredValue;
    return;
  }
  AppendUrlEscaped(out, url, true);
}

void appendUrlPart(std::string& out, const Context& context, std::string_view url) {
  switch (context.url) {
    case UrlPart::kStart:
      return appendFilteredUrl(out, "", url);
    case UrlPart::kScheme:
      return appendFilteredUrl(out, context.scheme, url);
    case UrlPart::kAfterValue:
      // The value before may have begun a scheme that this one ends.
      if (mayEndScheme(url)) {
        out += '#';
        out += kFilteredValue;
        return;
      }
      return AppendUrlEscaped(out, url, true);
    case UrlPart::kPath:
      return AppendUrlEscaped(out, url, true);
    case UrlPart::kQuery:
      return AppendUrlEscaped(out, url, false);
    case UrlPart::kUnknown:
      break;
  }
  throw std::logic_error("templates: a value in an ambiguous part of a URL was not refused");
}

// An address of a srcset: its commas escaped too, so that it stays one candidate.
void appendSrcsetUrl(std::string& out, const Context& context, std::string_view url) {
  // The address is escaped into a string of its own first, because normalizing keeps commas: "a,b"
  // comes out as a%2cb.
  std::string escaped;
  appendUrlPart(escaped, context, url);
  for (char c : escaped) {
    if (c == ',') {
      out += "%2c";
    } else {
      out += c;
    }
  }
}

// "2x", "100w" and "1.5x" pass. White space and commas do not, so a value cannot add a second
// descriptor or candidate.
bool isDescriptor(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return text::IsAsciiAlnum(c) || c == '.' || c == '+' || c == '-';
  });
}

// A value where a srcset candidate starts is a list of candidates itself: each address checked
// and escaped, each descriptor kept only when it is one.
void appendSrcsetList(std::string& out, std::string_view list) {
  bool first = true;
  std::size_t at = 0;
  // The last candidate runs to the end of the list and moves at to size + 1, which ends the loop;
  // an empty list passes once and writes nothing.
  while (at <= list.size()) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view candidate = list.substr(at, comma - at);
    at = comma + 1;
    const auto start = std::find_if_not(candidate.begin(), candidate.end(), IsHtmlSpace);
    candidate.remove_prefix(start - candidate.begin());
    // Empty candidates leave no comma behind: "a.png 1x,, b.png 2x" becomes "a.png 1x, b.png 2x".
    if (candidate.empty()) continue;
    const auto urlEnd = std::find_if(candidate.begin(), candidate.end(), IsHtmlSpace);
    std::string_view url = candidate.substr(0, urlEnd - candidate.begin());
    std::string_view descriptor = candidate.substr(url.size());
    while (!descriptor.empty() && IsHtmlSpace(descriptor.front())) descriptor.remove_prefix(1);
    while (!descriptor.empty() && IsHtmlSpace(descriptor.back())) descriptor.remove_suffix(1);
    if (!first) out += ", ";
    first = false;
    // A fresh context stands at the start of a URL, so the scheme of each address is checked, not
    // just that of the first.
    appendSrcsetUrl(out, Context{}, url);
    if (descriptor.empty()) continue;
    out += ' ';
    out += isDescriptor(descriptor) ? descriptor : kFilteredValue;
  }
}

void appendSrcsetValue(std::string& out, const Context& context, std::string_view printed) {
  switch (context.srcset) {
    case Srcset::kCandidateStart:
      return appendSrcsetList(out, printed);
    case Srcset::kUrl:
      return appendSrcsetUrl(out, context, printed);
    case Srcset::kDescriptors:
    case Srcset::kAfterCandidates:  // a descriptor is safe in an address too
      out += isDescriptor(printed) ? printed : kFilteredValue;
      return;
  }
}

// Where a statement may start a browser reads '{' as a block and a string as a directive
// ("use strict"), so there an object or a string is put in parentheses to stay one expression.
// Right after an operand only a line break's inserted ';' would start that statement, and only
// when the value could not go on with the operand: the ';' is written.
void appendJsCodeValue(std::string& out, const Context& context, const nlohmann::json& value) {
  const bool statement = ValueStartsStatement(context);
  if (ValueFollowsOperand(context)) out += ';';
  if (!statement || !(value.is_object() || value.is_string())) return AppendJsValue(out, value);
  out += '(';
  AppendJsValue(out, value);
  out += ')';
}

void appendScriptValue(std::string& out, const Context& context, std::string_view printed,
                       const nlohmann::json& value) {
  switch (context.js) {
    case Js::kCode:
      return appendJsCodeValue(out, context, value);
    case Js::kSlash:
      if (context.slash == Slash::kRegexp) return appendJsRegexpEscaped(out, printed);
      if (context.slash == Slash::kDivision) return AppendJsValue(out, value);
      throw std::logic_error("templates: a value after an ambiguous '/' was not refused");
    case Js::kDoubleString:
    case Js::kSingleString:
    case Js::kTemplate:
    case Js::kTemplateDollar:
      return AppendJsStringEscaped(out, printed);
    case Js::kRegexp:
    case Js::kRegexpClass:
      return appendJsRegexpEscaped(out, printed);
    case Js::kLineComment:
    case Js::kBlockComment:
    case Js::kBlockCommentStar:
      return;  // nothing may leak out of a comment
  }
}

void appendStyleValue(std::string& out, const Context& context, std::string_view printed) {
  switch (context.css) {
    case Css::kCode:
    case Css::kSlash:
      // Property names and bare values could be expressions: only plain words pass.
      out += isSafeCss(printed) ? printed : kFilteredValue;
      return;
    case Css::kDoubleString:
    case Css::kSingleString:
      // At a string's start the value may be the whole address of @import or a background.
      if (context.url != UrlPart::kPath && !IsSafeUrl(printed)) {
        out += '#';
        out += kFilteredValue;
        return;
      }
      return AppendCssEscaped(out, printed);
    case Css::kUrlOpen:
    case Css::kUrl:
    case Css::kUrlDouble:
    case Css::kUrlSingle:
      return appendUrlPart(out, context, printed);
    case Css::kComment:
    case Css::kCommentStar:
      return;
  }
}

// The value in the language of its attribute, before it is written as attribute text.
std::string attributeLanguageValue(const Context& context, std::string_view printed,
                                   const nlohmann::json& value) {
  std::string escaped;
  switch (context.attribute) {
    case Attribute::kPlain:
      escaped = printed;
      break;
    case Attribute::kUrl:
    case Attribute::kUrlList:
      appendUrlPart(escaped, context, printed);
      break;
    case Attribute::kSrcset:
      appendSrcsetValue(escaped, context, printed);
      break;
    case Attribute::kScript:
      appendScriptValue(escaped, context, printed, value);
      break;
    case Attribute::kStyle:
      appendStyleValue(escaped, context, printed);
      break;
  }
  return escaped;
}

// The order follows the browser backwards: it decodes character references first and reads the
// script, style or URL after that. The string hi in an event handler first becomes "hi" in quotes
// and then &#34;hi&#34;. With the layers swapped, the decoding would undo the outer one too late
// for the inner to hold.
void appendAttributeValue(std::string& out, const Context& context, std::string_view printed,
                          const nlohmann::json& value) {
  const std::string escaped = attributeLanguageValue(context, printed, value);
  if (context.quote == Quote::kNone) {
    AppendHtmlNospaceEscaped(out, escaped);
  } else {
    AppendHtmlEscaped(out, escaped);
  }
}

// Character references are not decoded in script and style, so there the language's own escaping
// is the last step. In the other elements the escaped '<' keeps the value from forming an end tag.
void appendContent(std::string& out, const Context& context, std::string_view printed,
                   const nlohmann::json& value) {
  switch (context.element) {
    case Element::kScript:
      return appendScriptValue(out, context, printed, value);
    case Element::kStyle:
      return appendStyleValue(out, context, printed);
    default:
      return AppendHtmlEscaped(out, printed);
  }
}

// Markup from markdown goes into element text as it is, as long as the text is text again
// after it; otherwise it is escaped like any value.
void appendText(std::string& out, std::string_view printed, bool trustedHtml) {
  if (trustedHtml) {
    // A trial run from plain text: the markup must be accepted by Advance and leave every member
    // at its default. Markup that stops inside a tag or a comment fails and is escaped.
    Context after;
    if (!Advance(after, printed) && after == Context{}) {
      out += printed;
      return;
    }
  }
  AppendHtmlEscaped(out, printed);
}

// Relies on the order of the enumerators: the comment states must stay next to each other, and no
// other state may be put between them.
bool isComment(Html html) { return html >= Html::kCommentStart && html <= Html::kCommentEndBang; }

}  // namespace

// printed is the value as text, and value is the same datum as JSON, which is used in script code
// alone. trustedHtml has an effect in element text and nowhere else.
void AppendEscaped(std::string& out, const Context& context, std::string_view printed,
                   const nlohmann::json& value, bool trustedHtml) {
  if (isComment(context.html)) return appendCommentEscaped(out, context, printed);
  switch (context.html) {
    case Html::kText:
      return appendText(out, printed, trustedHtml);
    // These constructs end at the first '>', which the escaping turns into &gt;.
    case Html::kBogusComment:
      return AppendHtmlEscaped(out, printed);
    case Html::kBeforeAttributeName:
    case Html::kAfterAttributeName:
      return appendAttributeName(out, printed);
    case Html::kValue:
      return appendAttributeValue(out, context, printed, value);
    case Html::kContent:
      return appendContent(out, context, printed, value);
    // An attribute's value must have been entered by now: kBeforeValue ends here too, not in the
    // escapers for values.
    default:
      throw std::logic_error("templates: a value in " + Describe(context) + " was not refused");
  }
}

namespace {

bool inCssUrl(Css css) {
  return css == Css::kUrlOpen || css == Css::kUrl || css == Css::kUrlDouble ||
         css == Css::kUrlSingle;
}

// Inside an address: of a URL attribute, a srcset candidate or a style's url().
bool inUrl(const Context& context) {
  if (InStyle(context)) return inCssUrl(context.css);
  if (context.html != Html::kValue) return false;
  switch (context.attribute) {
    case Attribute::kUrl:
    case Attribute::kUrlList:
      return true;
    case Attribute::kSrcset:
      return context.srcset == Srcset::kUrl;
    default:
      return false;
  }
}

}  // namespace

bool InUrlQuery(const Context& context) { return inUrl(context) && context.url == UrlPart::kQuery; }

std::optional<std::string> ValueRefusal(const Context& context) {
  if (context.html == Html::kAttributeName) return "an action in an attribute name";
  if (!context.reference.empty() && !InUrlQuery(context)) {
    return "an action follows an unfinished character reference";
  }
  if (InScript(context)) {
    if (context.escape) return "an action follows an unfinished escape in a JS string";
    if (context.js == Js::kSlash && context.slash == Slash::kUnknown) {
      return "'/' could start a division or a regular expression";
    }
  }
  if (InStyle(context) && context.escape) return "an action follows an unfinished CSS escape";
  const bool urlValue = inUrl(context);
  if (urlValue && context.url == UrlPart::kUnknown) {
    return "an action in an ambiguous part of a URL";
  }
  // A browser decodes the address before it runs it: no escaping keeps a value out of it.
  if (urlValue && context.url != UrlPart::kScheme && !context.scheme.empty()) {
    return "an action in a " + context.scheme + ": URL";
  }
  return std::nullopt;
}

namespace {

void urlAfterValue(Context& context) {
  if (context.url == UrlPart::kStart || context.url == UrlPart::kScheme) {
    context.url = UrlPart::kAfterValue;
    context.scheme.clear();
  }
}

void scriptAfterValue(Context& context) {
  switch (context.js) {
    case Js::kCode:
      return ScriptAfterOperand(context, ValueFollowsOperand(context));
    case Js::kSlash:
      context.js = context.slash == Slash::kRegexp ? Js::kRegexp : Js::kCode;
      return ScriptAfterOperand(context);
    case Js::kTemplateDollar:
      context.js = Js::kTemplate;
      return;
    default:
      return;
  }
}

void styleAfterValue(Context& context) {
  // The order counts: a slash state turns into code first, so that the next line marks the word
  // for it as well.
  if (context.css == Css::kSlash) context.css = Css::kCode;
  if (context.css == Css::kCode) context.word = kLongName;  // a value never opens url(
  // The content of url() has begun, so a quote after the value no longer opens a quoted address.
  // The next line then moves the URL on to its path.
  if (context.css == Css::kUrlOpen) context.css = Css::kUrl;
  if (inCssUrl(context.css)) urlAfterValue(context);
}

void valueAfterValue(Context& context) {
  switch (context.attribute) {
    case Attribute::kPlain:
      return;
    case Attribute::kUrl:
    case Attribute::kUrlList:
      return urlAfterValue(context);
    case Attribute::kSrcset:
      if (context.srcset == Srcset::kCandidateStart) {
        context.srcset = Srcset::kAfterCandidates;
        context.url = UrlPart::kStart;
      }
      if (context.srcset == Srcset::kUrl) urlAfterValue(context);
      return;
    case Attribute::kScript:
      return scriptAfterValue(context);
    case Attribute::kStyle:
      return styleAfterValue(context);
  }
}

}  // namespace

// Works from the context alone, without the value, so the text after an action can be followed
// before there is any data. A change to what AppendEscaped writes in some state has to be matched
// here.
Context AfterValue(const Context& context) {
  Context after = context;
  if (isComment(after.html)) {
    // Fits appendCommentEscaped, which writes a blank for an empty value after the dashes and
    // escapes dashes at the end of others.
    after.html = Html::kComment;
    return after;
  }
  switch (after.html) {
    case Html::kBeforeAttributeName:
    case Html::kAfterAttributeName:
      // The printed text is now a name that text may continue. A second value directly after it is
      // refused, since ValueRefusal turns down actions in attribute names.
      after.html = Html::kAttributeName;
      after.name.clear();
      after.dynamicName = true;
      return after;
    case Html::kValue:
      valueAfterValue(after);
      return after;
    case Html::kContent:
      after.pending = 0;
      if (after.element == Element::kScript) scriptAfterValue(after);
      if (after.element == Element::kStyle) styleAfterValue(after);
      return after;
    // Element text and markup declarations stay in the state they were in, as escaped text cannot
    // leave them.
    default:
      return after;
  }
}

}  // namespace templates::render
