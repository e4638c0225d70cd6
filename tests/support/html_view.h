// Rendered HTML read back the way a browser reads it, far enough to tell where a value ended up:
// the tags and their attributes with character references decoded, the text, the tokens of
// scripts (event handlers included) and of style sheets. Written apart from the renderer's own
// escaper so that tests and fuzz targets check one against the other.
//
//   auto tokens = test_support::ReadHtml(out);            // tags, text, comments
//   test_support::HtmlShape(out) == HtmlShape(benignOut)  // no markup, attribute or code came
//                                                         // from a value
//   test_support::ReadScript(code)                        // strings decoded, regexps, names
//
// Everything here is a pure function of its argument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace test_support {

struct HtmlAttribute {
  std::string name;   // lower case
  std::string value;  // character references decoded
};

struct HtmlToken {
  enum class Kind { kText, kStartTag, kEndTag, kComment, kDeclaration };
  Kind kind;
  std::string name;  // tags: lower case
  std::vector<HtmlAttribute> attributes;
  // Text: decoded, but the content of script, style, xmp, iframe, noembed and noframes as it
  // stands; comments and declarations: their text.
  std::string data;
};

std::vector<HtmlToken> ReadHtml(std::string_view html);

struct ScriptToken {
  // kProperty: a name after '.' or "?.", which is never a keyword.
  enum class Kind { kString, kTemplate, kRegexp, kNumber, kName, kProperty, kPunctuator, kComment };
  Kind kind;
  std::string text;  // strings: the value, escapes decoded; template literals: their raw text
};

// Script code as tokens; a '/' starts a regular expression after a punctuator or a keyword.
std::vector<ScriptToken> ReadScript(std::string_view code);

// The structure of a document, as one text: each tag with its attribute names, and for
// scripts, event handlers and style sheets the kinds of their tokens (the punctuators
// themselves), but no text, attribute values, strings or names. Two renderings of one template
// whose values differ but stay where they were put have the same shape.
std::string HtmlShape(std::string_view html);

// The scheme of an address as a browser's URL parser finds it, lower case; "" when there is
// none (a relative address).
std::string UrlScheme(std::string_view url);

// The addresses a document asks a browser to follow or load: URL attributes (srcset split into
// its candidates) and url(...) in styles.
std::vector<std::string> HtmlUrls(std::string_view html);

}  // namespace test_support
