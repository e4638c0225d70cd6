// Where in an HTML document a point of the output stands, as a browser would read it: the
// tokenizer's state, the attribute or element around it, and the state of the language inside
// (a script, a style sheet, a URL). The escaper (prepare.cpp) follows a template's text with it,
// and the value escapers (escape.cpp) choose by it. Internal to the renderer.
//
// A Context is a plain value: two points that a browser reads the same way compare equal, which
// is what lets branches of a template be joined and a loop be checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/text/text.h"

namespace templates::render {

enum class Html : std::uint8_t {
  kText,               // element content
  kTagOpen,            // after "<"
  kEndTagOpen,         // after "</"
  kMarkupDeclaration,  // after "<!" or "<!-"
  kTagName,            // in the name of a start or end tag
  kBogusComment,       // "<?", "<!x" and doctypes, up to ">"
  kCommentStart,       // just after "<!--"
  kCommentStartDash,   // "<!---"
  kComment,
  kCommentEndDash,  // after "-" in a comment
  kCommentEnd,      // after "--"
  kCommentEndBang,  // after "--!"
  kBeforeAttributeName,
  kAttributeName,
  kAfterAttributeName,
  kBeforeValue,  // after "=", before the value
  kValue,        // inside an attribute value
  kContent,      // the content of a script, style, RCDATA or raw-text element
  kUnreachable,  // after {{break}} or {{continue}}: nothing that follows is written
};

// Elements whose content the tokenizer reads in a state of its own.
enum class Element : std::uint8_t {
  kNone,
  kScript,
  kStyle,
  kTextarea,  // RCDATA: text and character references, up to the end tag
  kTitle,
  kXmp,  // raw text: text up to the end tag
  kIframe,
  kNoembed,
  kNoframes,
};

// How an attribute's value is read after its character references are decoded.
enum class Attribute : std::uint8_t {
  kPlain,
  kUrl,
  kUrlList,  // URLs separated by white space (ping)
  kSrcset,   // image candidates: a URL and descriptors, separated by commas
  kScript,   // an event handler
  kStyle,
};

enum class Quote : std::uint8_t { kNone, kDouble, kSingle };

// Where in a URL: before anything but the blanks a browser strips, in what may still be the
// scheme, in the path, in the query or fragment, or not known (branches that disagree).
// kAfterValue: right after a value at the start of an address, which may have begun a scheme
// that more scheme characters and a ':' would end.
enum class UrlPart : std::uint8_t { kStart, kScheme, kAfterValue, kPath, kQuery, kUnknown };

// kAfterCandidates: right after a value that printed candidates, whose last one may end in its
// address or in its descriptors.
enum class Srcset : std::uint8_t { kCandidateStart, kUrl, kDescriptors, kAfterCandidates };

enum class Js : std::uint8_t {
  kCode,
  kSlash,  // after a '/' in code whose next character decides what it is
  kDoubleString,
  kSingleString,
  kTemplate,
  kTemplateDollar,  // after '$' in a template literal
  kRegexp,
  kRegexpClass,  // inside [...] of a regular expression
  kLineComment,
  kBlockComment,
  kBlockCommentStar,  // after '*' in a block comment
};

// What a '/' in script code would start.
enum class Slash : std::uint8_t { kRegexp, kDivision, kUnknown };

// What a '{' in script code would open, which is also whether a statement may start there: a
// block (a statement may start), an object literal (an expression is expected), an object
// literal unless a line break comes first (after return and yield), a function expression's
// body, or not known (branches that disagree).
enum class Brace : std::uint8_t { kBlock, kObject, kRestricted, kFunctionBody, kUnknown };

enum class Css : std::uint8_t {
  kCode,
  kSlash,  // after '/' in code
  kDoubleString,
  kSingleString,
  kUrlOpen,  // after "url(", before its content
  kUrl,      // in an unquoted url(...)
  kUrlDouble,
  kUrlSingle,
  kComment,
  kCommentStar,
};

inline constexpr std::uint8_t kUnknownLength = 255;

struct Context {
  Html html = Html::kText;
  // From a start tag's name on: the element it opens; in kContent, the element read.
  Element element = Element::kNone;
  bool endTag = false;
  // kTagOpen to kTagName: characters since the '<'; kContent: characters of "</name" matched.
  std::uint8_t pending = 0;
  // kTagName: the name so far, lower case, while it may still name one of the elements above
  // ("*" once it cannot); kAttributeName: the attribute name so far, lower case.
  std::string name;
  bool dynamicName = false;  // kAttributeName: the name was printed by an action
  Attribute attribute = Attribute::kPlain;
  Quote quote = Quote::kNone;
  std::string reference;  // kValue: an unfinished character reference at the end of the text

  UrlPart url = UrlPart::kStart;
  // UrlPart::kScheme: the scheme's characters so far, lower case; after it, "javascript" or
  // "vbscript" when the template wrote one of those, whose address is script.
  std::string scheme;
  Srcset srcset = Srcset::kCandidateStart;

  Js js = Js::kCode;
  Slash slash = Slash::kRegexp;
  bool escape = false;                   // after a backslash in a script or style string
  std::string word;                      // the identifier being read in script or style code
  // What is open in script code, innermost last: '(' a parenthesis, 'h' the head of if, while,
  // for, with, switch or catch, 'p' and 'q' the parameters of a function declaration or
  // expression, '[' a bracket, 'b' a block, 'o' an object literal, 'e' a function or class
  // expression's body, 'u' a brace of either kind, 't' the ${...} of a template literal, '?' a
  // conditional waiting for its ':', 'c' a case waiting for its ':', 'k' and 'K' a parenthesis,
  // 'l' and 'L' a bracket in what a class declaration or expression extends.
  std::string nest;
  Brace brace = Brace::kBlock;
  bool head = false;   // the last token of script code was if, while, for, with, switch or catch
  bool label = false;  // the last token was a name at a statement's start: a ':' makes it a label
  bool property = false;  // after '.' or "?.": the next word names a property, never a keyword
  // After "function" or "class", before its parameters or body: 'd' in a declaration, 'e' in an
  // expression, 'D' and 'E' for a class; 'F' after a function's parameters; 0 otherwise.
  char body = 0;
  // '=' or '?' ended the code, and the next character says what it starts; kJoinedEquals when
  // only some of the branches that led here ended in '='.
  char op = 0;

  Css css = Css::kCode;

  bool operator==(const Context&) const = default;

  // A text that tells contexts apart: equal for equal contexts.
  std::string Key() const;
};

// A template text that cannot be escaped safely, and where in it.
struct Refusal {
  std::size_t offset = 0;
  std::string reason;
};

// Advances `context` over `text` that the template itself (or trusted markup) writes. On a
// refusal the context is left where the text went wrong.
std::optional<Refusal> Advance(Context& context, std::string_view text);

// Whether `context` is in a script (where js is the escaping) or a style sheet: an element's or
// an attribute's.
bool InScript(const Context& context);
bool InStyle(const Context& context);

// The context both branches lead to, or none when they differ in a way that matters. A branch
// that never ends (kUnreachable) gives way to the other.
std::optional<Context> Join(const Context& a, const Context& b);

// "text", "a tag", "a JS string in a script element", ... for messages.
std::string Describe(const Context& context);
// "different contexts: text and a tag", or for two contexts that Describe names alike
// "different places in a tag: before an attribute name and after an attribute name".
std::string DescribeDifference(const Context& a, const Context& b);

// The attribute kind a name gives its value.
Attribute AttributeKindOf(std::string_view name);

// The state of a value's inner language at its start.
void StartValue(Context& context, Quote quote);

// The context after a value that was escaped for `context` (escape.cpp).
Context AfterValue(const Context& context);

// Parts of Advance that the inner languages share, for html_context.cpp.
void AdvanceScript(Context& context, std::string_view code, std::optional<Refusal>& refusal);
void AdvanceStyle(Context& context, std::string_view css, std::optional<Refusal>& refusal);
void AdvanceUrl(Context& context, std::string_view url, bool list,
                std::optional<Refusal>& refusal);
void AdvanceSrcset(Context& context, std::string_view srcset, std::optional<Refusal>& refusal);
// What a '/' after the identifier or number `word` starts.
Slash SlashAfterWord(std::string_view word);
// Ends what script code left open at its end, a word or an operator, as the start of a value
// there does.
void SettleScript(Context& context);
// Whether a value printed in script code there stands where a statement may start, and whether
// it comes right after an operand, so that a ';' must go before it.
bool ValueStartsStatement(const Context& context);
bool ValueFollowsOperand(const Context& context);
// The script context after a value printed in code: one operand, after the ';' written before
// it when `separated`.
void ScriptAfterOperand(Context& context, bool separated = false);
// Context::word after a join of branches that ended in different words: each word has ended
// unless text goes on with one.
inline constexpr std::string_view kJoinedWords = "\x01";
// Context::op after a join of branches of which some ended in '=' and the others in no operator.
inline constexpr char kJoinedEquals = 'u';
// Context::word in CSS for a name longer than "url", which only needs to be told apart from it.
inline constexpr std::string_view kLongName = "----";
// Context::word in CSS for a name that a branch or an action cut, which may or may not be "url".
inline constexpr std::string_view kUnknownName = "?";

// White space as HTML and CSS read it.
inline bool IsHtmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
// A character that may follow the first letter of a URL's scheme.
inline bool IsSchemeCharacter(char c) {
  return text::IsAsciiAlnum(c) || c == '+' || c == '-' || c == '.';
}
// The URL part after the end of a scheme (or of an address, back to kStart), the scheme forgotten.
void LeaveScheme(Context& context, UrlPart part);
// A backslash in a script or style takes the next character with it: true when s[i] was consumed
// so (i moves past it), with Context::escape carried over to the next piece of text.
bool TakeEscape(Context& context, std::string_view s, std::size_t& i);
// The reason a script or style may not end here, or nothing.
std::optional<std::string> ScriptEndRefusal(const Context& context);
std::optional<std::string> StyleEndRefusal(const Context& context);

// Decodes the character references of attribute text as the HTML tokenizer does. `pending`
// carries an unfinished reference from one piece of text to the next; `last` says that the
// value ends after `text`.
void DecodeAttributeText(std::string& pending, std::string_view text, bool last,
                         std::string& decoded);

}  // namespace templates::render
