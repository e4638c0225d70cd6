// Escapers and the HTML context that chooses between them. Internal to the renderer.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace templates::render {

// What a filtered value is replaced with: visibly wrong, harmless in every context.
inline constexpr std::string_view kFilteredValue = "ZgotmplZ";

// Element text and quoted attribute values. '+' is escaped too unless `escapePlus` is false,
// so that a value cannot complete a character reference of the markup around it.
void AppendHtmlEscaped(std::string& out, std::string_view text, bool escapePlus = true);
// Unquoted attribute values, where white space and '=' would end or split the value.
void AppendHtmlNospaceEscaped(std::string& out, std::string_view text);
// The body of a quoted script string (either quote, or a template literal).
void AppendJsStringEscaped(std::string& out, std::string_view text);
// A value as a script literal of its own: string, number, boolean, null, array or object.
void AppendJsValue(std::string& out, const nlohmann::json& value);
// Percent-encodes what cannot stand in an address; `normalize` keeps the reserved characters
// (for the path), otherwise only the unreserved ones pass (for the query and fragment).
void AppendUrlEscaped(std::string& out, std::string_view text, bool normalize);
// True unless the address names a scheme other than http, https and mailto.
bool IsSafeUrl(std::string_view url);

// Tracks where in an HTML document the output stands, as the template's own text is written,
// and escapes each value for that place.
class HtmlContext {
 public:
  // Advances over markup that the template itself (or trusted HTML) writes.
  void Advance(std::string_view markup);
  // Appends a value, printed as `printed`, escaped for the current place, and advances.
  void AppendValue(std::string& out, std::string_view printed, const nlohmann::json& value,
                   bool trustedHtml);

 private:
  enum class State {
    kText,
    kTag,
    kAttributeName,
    kAfterName,
    kBeforeValue,
    kAttribute,
    kScript,
    kStyle,
    kRawText,  // title and textarea: text up to the end tag
    kComment,
  };
  enum class Element { kNone, kScript, kStyle, kTextarea, kTitle };
  enum class AttributeKind { kPlain, kUrl, kScript, kStyle };
  enum class Quote { kDouble, kSingle, kNone };
  enum class UrlPart { kStart, kPath, kQuery };
  enum class Js {
    kCode,
    kDoubleString,
    kSingleString,
    kTemplate,
    kRegexp,
    kLineComment,
    kBlockComment
  };

  void AdvanceScript(std::string_view code);
  void StartAttribute(Quote quote);
  void AppendScriptValue(std::string& out, std::string_view printed, const nlohmann::json& value);
  static AttributeKind KindOf(std::string name);

  State state_ = State::kText;
  Element element_ = Element::kNone;
  bool endTag_ = false;
  std::string tagName_;
  std::string attributeName_;
  AttributeKind attributeKind_ = AttributeKind::kPlain;
  Quote quote_ = Quote::kDouble;
  UrlPart urlPart_ = UrlPart::kStart;
  Js js_ = Js::kCode;
  bool regexpAllowed_ = true;  // a '/' in code here starts a regular expression
  bool jsEscaped_ = false;     // the previous character was a backslash
  bool inClass_ = false;       // inside [...] of a regular expression
  char previous_ = 0;          // the previous character of script code
};

}  // namespace templates::render
