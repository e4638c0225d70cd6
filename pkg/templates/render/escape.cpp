#include "pkg/templates/render/escape_internal.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "pkg/text/text.h"

namespace templates::render {
namespace {

bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || (c >= '0' && c <= '9'); }
bool isJsIdentifierPart(char c) {
  return isAsciiAlnum(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

// Case-insensitive search for a lower-case needle that starts with '<'.
std::size_t findEndTag(std::string_view haystack, std::string_view needle, std::size_t from) {
  for (std::size_t i = haystack.find('<', from); i != std::string_view::npos;
       i = haystack.find('<', i + 1)) {
    if (haystack.size() - i < needle.size()) return std::string_view::npos;
    bool match = true;
    for (std::size_t k = 1; k < needle.size() && match; ++k) {
      match = asciiLower(haystack[i + k]) == needle[k];
    }
    if (match) return i;
  }
  return std::string_view::npos;
}

void appendUnicodeEscape(std::string& out, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", value);
  out += buffer;
}

// U+2028 and U+2029 end lines in script; they are three bytes E2 80 A8 / E2 80 A9.
bool isLineSeparatorAt(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 &&
         static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
          static_cast<unsigned char>(s[i + 2]) == 0xA9);
}

// Data nested deeper than this is written as null rather than risking the stack.
constexpr int kMaxNesting = 1000;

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
    case nlohmann::json::value_t::discarded:
      out += "null";
      return;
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

bool isSafeCss(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return isAsciiAlnum(c) || c == ' ' || c == '#' || c == '%' || c == '.' || c == ',' ||
           c == '-' || c == '_';
  });
}

}  // namespace

void AppendHtmlEscaped(std::string& out, std::string_view text, bool escapePlus) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '+':
        out += escapePlus ? "&#43;" : "+";
        break;
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      default:
        out += c;
    }
  }
}

void AppendHtmlNospaceEscaped(std::string& out, std::string_view text) {
  if (text.empty()) {
    out += kFilteredValue;  // an empty unquoted value would swallow the next attribute
    return;
  }
  for (char c : text) {
    switch (c) {
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\v':
        out += "&#11;";
        break;
      case '\f':
        out += "&#12;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case ' ':
        out += "&#32;";
        break;
      case '=':
        out += "&#61;";
        break;
      case '`':
        out += "&#96;";
        break;
      default:
        AppendHtmlEscaped(out, std::string_view(&c, 1));
    }
  }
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
      i += 2;
    } else {
      out += c;
    }
  }
}

void AppendJsValue(std::string& out, const nlohmann::json& value) {
  std::string literal;
  appendJson(literal, value);
  // Keeps identifiers and numbers from running into the neighbouring code.
  bool pad = !literal.empty() &&
             (isJsIdentifierPart(literal.front()) || isJsIdentifierPart(literal.back()));
  if (pad) out += ' ';
  out += literal;
  if (pad) out += ' ';
}

void AppendUrlEscaped(std::string& out, std::string_view text, bool normalize) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
      continue;
    }
    if (normalize) {
      if (std::string_view("!#$&*+,/:;=?@[]").find(c) != std::string_view::npos) {
        out += c;
        continue;
      }
      // An existing escape is kept as it is.
      if (c == '%' && i + 2 < text.size() &&
          std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        out += c;
        continue;
      }
    }
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, "%%%02x", static_cast<unsigned char>(c));
    out += buffer;
  }
}

bool IsSafeUrl(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return true;
  std::string_view before = url.substr(0, colon);
  if (before.find('/') != std::string_view::npos) return true;  // relative: a colon in the path
  std::string scheme = lower(before);
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

HtmlContext::AttributeKind HtmlContext::KindOf(std::string name) {
  name = lower(name);
  if (name.starts_with("data-")) name = name.substr(5);
  if (auto colon = name.find(':'); colon != std::string::npos) {
    if (name.substr(0, colon) == "xmlns") return AttributeKind::kUrl;
    name = name.substr(colon + 1);
  }
  if (name.starts_with("on")) return AttributeKind::kScript;
  if (name == "style") return AttributeKind::kStyle;
  static constexpr std::string_view kUrlAttributes[] = {
      "action", "archive",    "background", "cite",   "classid",  "codebase",
      "data",   "formaction", "href",       "icon",   "longdesc", "manifest",
      "poster", "profile",    "src",        "srcset", "usemap",   "xmlns"};
  if (std::find(std::begin(kUrlAttributes), std::end(kUrlAttributes), name) !=
          std::end(kUrlAttributes) ||
      name.find("src") != std::string::npos || name.find("uri") != std::string::npos ||
      name.find("url") != std::string::npos) {
    return AttributeKind::kUrl;
  }
  return AttributeKind::kPlain;
}

void HtmlContext::StartAttribute(Quote quote) {
  state_ = State::kAttribute;
  quote_ = quote;
  attributeKind_ = KindOf(attributeName_);
  urlPart_ = UrlPart::kStart;
  js_ = Js::kCode;
  regexpAllowed_ = true;
  jsEscaped_ = false;
  inClass_ = false;
  previous_ = 0;
}

void HtmlContext::Advance(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    switch (state_) {
      case State::kText: {
        std::size_t lt = s.find('<', i);
        if (lt == std::string_view::npos) return;
        i = lt + 1;
        if (s.substr(lt, 4) == "<!--") {
          state_ = State::kComment;
          i = lt + 4;
          break;
        }
        bool end_tag = i < s.size() && s[i] == '/';
        std::size_t nameStart = end_tag ? i + 1 : i;
        if (nameStart >= s.size() || !isAsciiAlpha(s[nameStart])) break;
        std::size_t nameEnd = nameStart;
        while (nameEnd < s.size() &&
               (isAsciiAlnum(s[nameEnd]) || s[nameEnd] == '-' || s[nameEnd] == ':')) {
          ++nameEnd;
        }
        tagName_ = lower(s.substr(nameStart, nameEnd - nameStart));
        endTag_ = end_tag;
        element_ = Element::kNone;
        if (!end_tag) {
          if (tagName_ == "script") element_ = Element::kScript;
          if (tagName_ == "style") element_ = Element::kStyle;
          if (tagName_ == "textarea") element_ = Element::kTextarea;
          if (tagName_ == "title") element_ = Element::kTitle;
        }
        state_ = State::kTag;
        i = nameEnd;
        break;
      }
      case State::kComment: {
        std::size_t close = s.find("-->", i);
        if (close == std::string_view::npos) return;
        state_ = State::kText;
        i = close + 3;
        break;
      }
      case State::kTag: {
        char c = s[i];
        if (isHtmlSpace(c) || c == '/') {
          ++i;
        } else if (c == '>') {
          ++i;
          switch (element_) {
            case Element::kScript:
              state_ = State::kScript;
              js_ = Js::kCode;
              regexpAllowed_ = true;
              jsEscaped_ = false;
              inClass_ = false;
              previous_ = 0;
              break;
            case Element::kStyle:
              state_ = State::kStyle;
              break;
            case Element::kTextarea:
            case Element::kTitle:
              state_ = State::kRawText;
              break;
            case Element::kNone:
              state_ = State::kText;
              break;
          }
        } else {
          attributeName_.clear();
          state_ = State::kAttributeName;
        }
        break;
      }
      case State::kAttributeName: {
        char c = s[i];
        if (isHtmlSpace(c)) {
          state_ = State::kAfterName;
          ++i;
        } else if (c == '=') {
          state_ = State::kBeforeValue;
          ++i;
        } else if (c == '>' || c == '/') {
          state_ = State::kTag;
        } else {
          std::size_t end = i + 1;
          while (end < s.size() && !isHtmlSpace(s[end]) && s[end] != '=' && s[end] != '>' &&
                 s[end] != '/') {
            ++end;
          }
          attributeName_.append(s.substr(i, end - i));
          i = end;
        }
        break;
      }
      case State::kAfterName: {
        char c = s[i];
        if (isHtmlSpace(c)) {
          ++i;
        } else if (c == '=') {
          state_ = State::kBeforeValue;
          ++i;
        } else {
          state_ = State::kTag;
        }
        break;
      }
      case State::kBeforeValue: {
        char c = s[i];
        if (isHtmlSpace(c)) {
          ++i;
        } else if (c == '"') {
          StartAttribute(Quote::kDouble);
          ++i;
        } else if (c == '\'') {
          StartAttribute(Quote::kSingle);
          ++i;
        } else if (c == '>') {
          state_ = State::kTag;
        } else {
          StartAttribute(Quote::kNone);
        }
        break;
      }
      case State::kAttribute: {
        std::size_t end = i;
        while (end < s.size()) {
          char c = s[end];
          if ((quote_ == Quote::kDouble && c == '"') || (quote_ == Quote::kSingle && c == '\'') ||
              (quote_ == Quote::kNone && (isHtmlSpace(c) || c == '>'))) {
            break;
          }
          ++end;
        }
        std::string_view value = s.substr(i, end - i);
        if (attributeKind_ == AttributeKind::kUrl && !value.empty()) {
          if (value.find_first_of("?#") != std::string_view::npos) {
            urlPart_ = UrlPart::kQuery;
          } else if (urlPart_ == UrlPart::kStart) {
            urlPart_ = UrlPart::kPath;
          }
        } else if (attributeKind_ == AttributeKind::kScript) {
          AdvanceScript(value);
        }
        i = end;
        if (end < s.size()) {
          state_ = State::kTag;
          if (quote_ != Quote::kNone) ++i;
        }
        break;
      }
      case State::kScript:
      case State::kStyle:
      case State::kRawText: {
        std::string_view closing = state_ == State::kScript      ? "</script"
                                   : state_ == State::kStyle     ? "</style"
                                   : element_ == Element::kTitle ? "</title"
                                                                 : "</textarea";
        std::size_t close = findEndTag(s, closing, i);
        std::size_t end = close == std::string_view::npos ? s.size() : close;
        if (state_ == State::kScript) AdvanceScript(s.substr(i, end - i));
        if (close == std::string_view::npos) return;
        tagName_ = std::string(closing.substr(2));
        endTag_ = true;
        element_ = Element::kNone;
        state_ = State::kTag;
        i = close + closing.size();
        break;
      }
    }
  }
}

void HtmlContext::AdvanceScript(std::string_view code) {
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    switch (js_) {
      case Js::kCode:
        if (c == '"') {
          js_ = Js::kDoubleString;
        } else if (c == '\'') {
          js_ = Js::kSingleString;
        } else if (c == '`') {
          js_ = Js::kTemplate;
        } else if (c == '/') {
          if (i + 1 < code.size() && code[i + 1] == '/') {
            js_ = Js::kLineComment;
            ++i;
          } else if (i + 1 < code.size() && code[i + 1] == '*') {
            js_ = Js::kBlockComment;
            ++i;
          } else if (regexpAllowed_) {
            js_ = Js::kRegexp;
            inClass_ = false;
          } else {
            regexpAllowed_ = true;  // a division: an operand follows
          }
        } else if (isJsIdentifierPart(c) || c == ')' || c == ']') {
          regexpAllowed_ = false;
        } else if (!isHtmlSpace(c)) {
          regexpAllowed_ = true;
        }
        jsEscaped_ = false;
        break;
      case Js::kDoubleString:
      case Js::kSingleString:
      case Js::kTemplate:
      case Js::kRegexp: {
        if (jsEscaped_) {
          jsEscaped_ = false;
          break;
        }
        if (c == '\\') {
          jsEscaped_ = true;
          break;
        }
        bool closes =
            (js_ == Js::kDoubleString && c == '"') || (js_ == Js::kSingleString && c == '\'') ||
            (js_ == Js::kTemplate && c == '`') || (js_ == Js::kRegexp && c == '/' && !inClass_);
        if (js_ == Js::kRegexp && c == '[') inClass_ = true;
        if (js_ == Js::kRegexp && c == ']') inClass_ = false;
        if (closes) {
          js_ = Js::kCode;
          regexpAllowed_ = false;
        }
        break;
      }
      case Js::kLineComment:
        if (c == '\n' || c == '\r') js_ = Js::kCode;
        break;
      case Js::kBlockComment:
        if (c == '/' && previous_ == '*') {
          js_ = Js::kCode;
          c = 0;  // "*/*" must not also end a comment opened by its middle
        }
        break;
    }
    previous_ = c;
  }
}

void HtmlContext::AppendScriptValue(std::string& out, std::string_view printed,
                                    const nlohmann::json& value) {
  switch (js_) {
    case Js::kCode:
      AppendJsValue(out, value);
      regexpAllowed_ = false;
      previous_ = ' ';
      break;
    case Js::kDoubleString:
    case Js::kSingleString:
    case Js::kTemplate:
      AppendJsStringEscaped(out, printed);
      break;
    case Js::kRegexp:
      appendJsRegexpEscaped(out, printed);
      break;
    case Js::kLineComment:
    case Js::kBlockComment:
      break;  // nothing may leak out of a comment
  }
}

void HtmlContext::AppendValue(std::string& out, std::string_view printed,
                              const nlohmann::json& value, bool trustedHtml) {
  switch (state_) {
    case State::kText:
      if (trustedHtml) {
        out += printed;
        Advance(printed);
      } else {
        AppendHtmlEscaped(out, printed);
      }
      return;
    case State::kRawText:
    case State::kComment:
      AppendHtmlEscaped(out, printed);
      return;
    case State::kTag:
    case State::kAttributeName:
    case State::kAfterName: {
      // A value in place of an attribute name may only be a plain name.
      bool plainName = !printed.empty() && std::all_of(printed.begin(), printed.end(), [](char c) {
        return isAsciiAlnum(c) || c == '-';
      }) && KindOf(std::string(printed)) == AttributeKind::kPlain;
      std::string_view name = plainName ? printed : kFilteredValue;
      out += name;
      if (state_ == State::kAfterName) state_ = State::kTag;
      if (state_ == State::kTag) {
        attributeName_.clear();
        state_ = State::kAttributeName;
      }
      attributeName_ += name;
      return;
    }
    case State::kBeforeValue:
      StartAttribute(Quote::kNone);
      [[fallthrough]];
    case State::kAttribute: {
      std::string escaped;
      switch (attributeKind_) {
        case AttributeKind::kUrl:
          if (urlPart_ == UrlPart::kStart && !IsSafeUrl(printed)) {
            escaped = "#";
            escaped += kFilteredValue;
          } else {
            AppendUrlEscaped(escaped, printed, urlPart_ != UrlPart::kQuery);
          }
          if (!escaped.empty()) {
            if (escaped.find_first_of("?#") != std::string::npos) {
              urlPart_ = UrlPart::kQuery;
            } else if (urlPart_ == UrlPart::kStart) {
              urlPart_ = UrlPart::kPath;
            }
          }
          break;
        case AttributeKind::kScript:
          AppendScriptValue(escaped, printed, value);
          break;
        case AttributeKind::kStyle:
          escaped = isSafeCss(printed) ? std::string(printed) : std::string(kFilteredValue);
          break;
        case AttributeKind::kPlain:
          escaped = printed;
          break;
      }
      if (quote_ == Quote::kNone) {
        AppendHtmlNospaceEscaped(out, escaped);
      } else {
        AppendHtmlEscaped(out, escaped);
      }
      return;
    }
    case State::kScript:
      AppendScriptValue(out, printed, value);
      return;
    case State::kStyle:
      out += isSafeCss(printed) ? printed : kFilteredValue;
      return;
  }
}

}  // namespace templates::render
