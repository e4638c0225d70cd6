/*
 * Splits HTML, script and style sheets into tokens much as a browser does, to reduce a page to its
 * structure or to collect the addresses in it. HtmlReader makes the page's tokens, with references
 * already decoded. The shape and address functions walk them and remember the last start tag,
 * because the text right after a script or style tag is code. Script then goes through
 * ScriptReader, which judges a '/' or '{' by the tokens before it and so has to read from the
 * start; style sheets are walked directly.
 */
#include "tests/support/html_view.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>

#include "pkg/text/text.h"

namespace test_support {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isHex(char c) { return text::HexDigitValue(c) >= 0; }

// Zero, surrogates and values past U+10FFFF become U+FFFD, as HTML has it for numeric references.
// U+00E9 takes two bytes: 0xE9 >> 6 is 3 and gives 0xC3, and the low six bits, 0x29, give 0xA9.
void appendUtf8(std::string& out, std::uint32_t c) {
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The references that rendered pages and the tests' templates use; the escaper's own table is
// the whole standard one.
struct Named {
  std::string_view name;
  std::string_view text;
  bool legacy;  // also without ';'
};
// decodeReference() takes the first name that fits, and no name here begins another. A longer name
// such as "lte" would have to stand before "lt", or in text "&lte;" would be read as "<" and "e;".
constexpr Named kNamed[] = {
    {"amp", "&", true},           {"lt", "<", true},          {"gt", ">", true},
    {"quot", "\"", true},         {"apos", "'", false},       {"nbsp", "\xC2\xA0", true},
    {"sol", "/", false},          {"lpar", "(", false},       {"rpar", ")", false},
    {"colon", ":", false},        {"Tab", "\t", false},       {"NewLine", "\n", false},
    {"middot", "\xC2\xB7", true}, {"copy", "\xC2\xA9", true},
};

// Decodes the reference at s[at] == '&' into out; returns the characters it took.
std::size_t decodeReference(std::string_view s, std::size_t at, bool attribute, std::string& out) {
  std::size_t i = at + 1;
  if (i < s.size() && s[i] == '#') {
    ++i;
    const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
    if (hex) ++i;
    const std::size_t start = i;
    std::uint32_t value = 0;
    while (i < s.size() && (hex ? isHex(s[i]) : text::IsAsciiDigit(s[i]))) {
      // Capped after each digit at one past the last code point, so a long run of digits cannot
      // overflow 32 bits; appendUtf8() turns the capped value into U+FFFD.
      value =
          std::min<std::uint32_t>(value * (hex ? 16 : 10) + text::HexDigitValue(s[i++]), 0x110000);
    }
    // "&#" or "&#x" without digits is no reference: the '&' alone is taken, and the caller reads
    // the rest as text.
    if (i == start) {
      out += '&';
      return 1;
    }
    if (i < s.size() && s[i] == ';') ++i;
    appendUtf8(out, value);
    return i - at;
  }
  for (const Named& named : kNamed) {
    if (s.substr(i, named.name.size()) != named.name) continue;
    const std::size_t after = i + named.name.size();
    if (after < s.size() && s[after] == ';') {
      out += named.text;
      return after + 1 - at;
    }
    const bool blocked =
        attribute && after < s.size() && (text::IsAsciiAlnum(s[after]) || s[after] == '=');
    if (named.legacy && !blocked) {
      out += named.text;
      return after - at;
    }
  }
  out += '&';
  return 1;
}

std::string decode(std::string_view s, bool attribute) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '&') {
      i += decodeReference(s, i, attribute, out);
    } else {
      out += s[i++];
    }
  }
  return out;
}

// The content of these elements holds neither tags nor references. textarea and title are left out
// because references in them are decoded; tag() handles the two apart.
bool isRawElement(std::string_view name) {
  return name == "script" || name == "style" || name == "xmp" || name == "iframe" ||
         name == "noembed" || name == "noframes";
}

// Reads once from left to right: i_ is the next unread character and text_ the raw text since the
// last markup. When markup() returns true it has moved i_ forward, and when it returns false it
// has changed nothing, so Run() takes the '<' as text and the loop ends. Run() gives its tokens
// away, so a reader serves one call.
class HtmlReader {
 public:
  explicit HtmlReader(std::string_view html) : s_(html) {}

  std::vector<HtmlToken> Run() {
    while (i_ < s_.size()) {
      if (s_[i_] == '<' && markup()) continue;
      text_ += s_[i_++];
    }
    flushText();
    return std::move(tokens_);
  }

 private:
  void flushText() {
    if (text_.empty()) return;
    // Decoding waits until markup has been split off, so a '<' written as "&lt;" cannot open a
    // tag.
    tokens_.push_back({HtmlToken::Kind::kText, "", {}, decode(text_, false)});
    text_.clear();
  }

  // At a '<': reads a tag, comment or declaration; false when the '<' is text.
  bool markup() {
    const std::size_t next = i_ + 1;
    if (next >= s_.size()) return false;
    const char c = s_[next];
    if (c == '!') return declaration();
    if (c == '?') return bogus(next);
    if (c == '/') {
      if (next + 1 < s_.size() && text::IsAsciiAlpha(s_[next + 1])) return tag(next + 1, true);
      // "</>" leaves no token, but it does end the text before it: "a</>b" gives two text tokens,
      // which HtmlShape() joins into one 'T'.
      if (next + 1 < s_.size() && s_[next + 1] == '>') {
        flushText();
        i_ = next + 2;
        return true;
      }
      // "</" before anything else, as in "</3>", becomes a declaration token; at the very end of
      // the input it is text.
      return next + 1 < s_.size() && bogus(next + 1);
    }
    return text::IsAsciiAlpha(c) && tag(next, false);
  }

  // Runs to the first '>', even one inside quotes, or to the end of the input. The token holds
  // what stands between, so "<!doctype html>" gives "doctype html".
  bool bogus(std::size_t from) {
    flushText();
    const std::size_t gt = s_.find('>', from);
    const std::size_t end = gt == std::string_view::npos ? s_.size() : gt;
    tokens_.push_back(
        {HtmlToken::Kind::kDeclaration, "", {}, std::string(s_.substr(from, end - from))});
    i_ = gt == std::string_view::npos ? s_.size() : gt + 1;
    return true;
  }

  bool declaration() {
    if (s_.substr(i_, 4) != "<!--") return bogus(i_ + 2);
    flushText();
    std::size_t start = i_ + 4;
    std::size_t end;
    std::size_t after;
    // "<!-->" and "<!--->" are whole comments with nothing in them. Searching for "-->" here would
    // run on into the page.
    if (s_.substr(start, 1) == ">" || s_.substr(start, 2) == "->") {
      end = start;
      after = start + (s_[start] == '>' ? 1 : 2);
    } else {
      const std::size_t close = s_.find("-->", start);
      const std::size_t bang = s_.find("--!>", start);
      // A search that fails gives npos, the largest value, so the smaller of the two is the
      // terminator that comes first. If neither is found, end is cut back to the end of the input
      // below.
      end = std::min(close, bang);
      after = end == std::string_view::npos ? s_.size() : end + (end == bang ? 4 : 3);
    }
    end = std::min(end, s_.size());
    tokens_.push_back(
        {HtmlToken::Kind::kComment, "", {}, std::string(s_.substr(start, end - start))});
    i_ = after;
    return true;
  }

  bool tag(std::size_t nameStart, bool end) {
    flushText();
    HtmlToken token{end ? HtmlToken::Kind::kEndTag : HtmlToken::Kind::kStartTag, "", {}, ""};
    std::size_t i = nameStart;
    while (i < s_.size() && !isSpace(s_[i]) && s_[i] != '/' && s_[i] != '>')
      token.name += text::AsciiLower(s_[i++]);
    // A '/' before the '>' is skipped like a blank, so "<script/>" still opens a script whose
    // content is read next.
    i = attributes(i, token.attributes);
    tokens_.push_back(std::move(token));
    i_ = i;
    // rawContent() gets the name as a reference into tokens_, and its push_back may move that
    // storage, so it must not use the name after pushing. Once it has pushed a text token, the
    // test below sees that token's empty name.
    if (!end && isRawElement(tokens_.back().name)) rawContent(tokens_.back().name, false);
    if (!end && (tokens_.back().name == "textarea" || tokens_.back().name == "title")) {
      rawContent(tokens_.back().name, true);
    }
    return true;
  }

  // Returns the position after the '>', or the input's end when the tag is not closed. A repeated
  // name is kept as often as it occurs, in order, and an attribute without '=' has an empty value.
  std::size_t attributes(std::size_t i, std::vector<HtmlAttribute>& attributes) {
    while (i < s_.size()) {
      while (i < s_.size() && (isSpace(s_[i]) || s_[i] == '/')) ++i;
      if (i >= s_.size()) break;
      if (s_[i] == '>') return i + 1;
      HtmlAttribute attribute;
      attribute.name += text::AsciiLower(s_[i++]);  // a first '=' belongs to the name
      while (i < s_.size() && !isSpace(s_[i]) && s_[i] != '/' && s_[i] != '>' && s_[i] != '=') {
        attribute.name += text::AsciiLower(s_[i++]);
      }
      while (i < s_.size() && isSpace(s_[i])) ++i;
      if (i < s_.size() && s_[i] == '=') i = value(i + 1, attribute.value);
      attributes.push_back(std::move(attribute));
    }
    return s_.size();
  }

  std::size_t value(std::size_t i, std::string& value) {
    while (i < s_.size() && isSpace(s_[i])) ++i;
    if (i < s_.size() && (s_[i] == '"' || s_[i] == '\'')) {
      const std::size_t close = s_.find(s_[i], i + 1);
      // A quote that is not closed takes the rest of the input as its value.
      const std::size_t end = close == std::string_view::npos ? s_.size() : close;
      value = decode(s_.substr(i + 1, end - i - 1), true);
      return close == std::string_view::npos ? s_.size() : close + 1;
    }
    // An unquoted value ends at a blank or '>' alone, so a '/' belongs to it: href=/a/b> gives
    // "/a/b".
    std::size_t end = i;
    while (end < s_.size() && !isSpace(s_[end]) && s_[end] != '>') ++end;
    value = decode(s_.substr(i, end - i), true);
    return end;
  }

  // Text up to "</name" followed by a blank, '/' or '>'.
  void rawContent(const std::string& name, bool decoded) {
    std::size_t at = i_;
    while (true) {
      at = s_.find("</", at);
      if (at == std::string_view::npos) break;
      const std::size_t after = at + 2 + name.size();
      // The whole name has to match and end there: "</scripts>" does not close a script, while
      // "</SCRIPT >" does.
      if (text::AsciiLower(s_.substr(at + 2, name.size())) == name &&
          (after >= s_.size() || isSpace(s_[after]) || s_[after] == '/' || s_[after] == '>')) {
        break;
      }
      at += 2;
    }
    const std::size_t end = at == std::string_view::npos ? s_.size() : at;
    const std::string_view content = s_.substr(i_, end - i_);
    if (!content.empty()) {
      tokens_.push_back({HtmlToken::Kind::kText,
                         "",
                         {},
                         decoded ? decode(content, false) : std::string(content)});
    }
    // Left at the "</", so that Run() reads the end tag as any other. Without an end tag the
    // content is the rest of the input.
    i_ = end;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string text_;
  std::vector<HtmlToken> tokens_;
};

// After these words an operand is due, so a '/' starts a regular expression, as in "return /x/".
// After another name it divides, as in "a / x".
constexpr std::string_view kRegexpKeywords[] = {
    "await",      "break", "case",   "continue", "delete", "do",     "else", "finally", "in",
    "instanceof", "new",   "return", "throw",    "try",    "typeof", "void", "yield"};

bool isKeyword(const ScriptToken& token, std::span<const std::string_view> words) {
  return token.kind == ScriptToken::Kind::kName &&
         std::find(words.begin(), words.end(), token.text) != words.end();
}

bool isPunctuator(const ScriptToken& token, std::string_view text) {
  return token.kind == ScriptToken::Kind::kPunctuator && token.text == text;
}

bool isName(const ScriptToken& token, std::string_view text) {
  return token.kind == ScriptToken::Kind::kName && token.text == text;
}

// A name that may stand in a function's or class's head: no keyword.
bool isPlainName(const ScriptToken& token) {
  // "class" and "extends" are missing on purpose of the walk in classKeyword(): it tests for
  // "class" first and has to step back over "extends" to reach it.
  static constexpr std::string_view kReserved[] = {
      "await",      "break",  "case",    "catch", "const",    "continue", "delete",
      "do",         "else",   "finally", "for",   "function", "if",       "in",
      "instanceof", "let",    "new",     "of",    "return",   "switch",   "throw",
      "try",        "typeof", "var",     "void",  "while",    "with",     "yield"};
  return token.kind == ScriptToken::Kind::kProperty ||
         (token.kind == ScriptToken::Kind::kName && !isKeyword(token, kReserved));
}

bool opens(const ScriptToken& token) {
  return isPunctuator(token, "(") || isPunctuator(token, "[") || isPunctuator(token, "{") ||
         isPunctuator(token, "${");
}

bool closes(const ScriptToken& token) {
  return isPunctuator(token, ")") || isPunctuator(token, "]") || isPunctuator(token, "}");
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// What a '{' opens: a block (a statement starts there), an object literal, or the body of a
// function or class expression (an operand, like an object literal, once it is closed).
enum class Opens { kBlock, kObject, kExpressionBody };

// Tokens must enter through push(), which adds one entry to lineBefore_, enclosingBefore_ and
// match_ for each, so that one position serves all of them. A position means the place before the
// token of that index, and tokens_.size() the place of the token still to come. The methods that
// look back call one another, but with ever smaller positions, so the recursion ends.
class ScriptReader {
 public:
  explicit ScriptReader(std::string_view code) : s_(code) {}

  std::vector<ScriptToken> Run() {
    code(kNone);
    return std::move(tokens_);
  }

 private:
  void push(ScriptToken token) {
    const bool comment = token.kind == ScriptToken::Kind::kComment;
    const bool lines = comment && (token.text.find_first_of("\n\r") != std::string::npos ||
                                   token.text.find("\xE2\x80\xA8") != std::string::npos ||
                                   token.text.find("\xE2\x80\xA9") != std::string::npos);
    lineBefore_.push_back(line_);
    // A comment passes on a line break before it and adds one it contains, so the token after it
    // still counts as on a new line. Any other token clears the flag.
    line_ = comment && (line_ || lines);
    // Recorded before the token takes effect, so a closer's entry is still the opener it closes.
    enclosingBefore_.push_back(open_.empty() ? kNone : open_.back());
    // A closer closes the innermost opener of its kind; any other closer closes nothing.
    std::size_t match = kNone;
    if (closes(token) && !open_.empty() && pairs(tokens_[open_.back()], token)) {
      match = open_.back();
      open_.pop_back();
    }
    match_.push_back(match);
    // tokens_.size() is the index this token is about to get, so this has to come before the
    // push_back below.
    if (opens(token)) open_.push_back(tokens_.size());
    tokens_.push_back(std::move(token));
  }

  static bool pairs(const ScriptToken& open, const ScriptToken& close) {
    if (close.text == ")") return open.text == "(";
    if (close.text == "]") return open.text == "[";
    return open.text == "{" || open.text == "${";
  }

  // The last token before `end` that is not a comment, or kNone.
  std::size_t previous(std::size_t end) const {
    while (end > 0 && tokens_[end - 1].kind == ScriptToken::Kind::kComment) --end;
    return end == 0 ? kNone : end - 1;
  }

  // Whether a line break stands between token `from` and position `to`.
  bool lineBetween(std::size_t from, std::size_t to) const {
    for (std::size_t k = from + 1; k < to; ++k) {
      if (lineBefore_[k]) return true;
    }
    // A token not yet pushed has no entry in lineBefore_; for it line_ holds the answer so far.
    return to < tokens_.size() ? lineBefore_[to] : line_;
  }

  // The '(', '[', '{' or "${" still open at position `end`, or kNone.
  std::size_t enclosing(std::size_t end) const {
    if (end < tokens_.size()) return enclosingBefore_[end];
    return open_.empty() ? kNone : open_.back();
  }

  // The opener that the closer at `close` matches, or kNone.
  std::size_t opener(std::size_t close) const { return match_[close]; }

  // Inside "(", "[" or "${" no statement can begin. A '{' of any kind, and the top level, answer
  // false, so callers check for an object literal themselves where it matters.
  bool insideExpression(std::size_t at) const {
    const std::size_t open = enclosing(at);
    return open != kNone && !isPunctuator(tokens_[open], "{");
  }

  // Whether a '/' after tokens[0, end) starts a regular expression: at the start, after a
  // punctuator but ')', ']' and the '}' of an object literal or function expression, after a
  // keyword, after the ')' of an if, while, for or with head; ++ and -- leave it as the tokens
  // before them say.
  bool regexpMayFollow(std::size_t end) const {
    static constexpr std::string_view kHeads[] = {"if", "while", "for", "with"};
    const std::size_t last = previous(end);
    if (last == kNone) return true;
    const ScriptToken& token = tokens_[last];
    if (token.kind == ScriptToken::Kind::kName) return isKeyword(token, kRegexpKeywords);
    if (token.kind != ScriptToken::Kind::kPunctuator) return false;
    // "++" arrives as two tokens, so the question moves to the place before the pair: in "a++ / b"
    // it follows the operand "a", and the '/' divides.
    if ((token.text == "+" || token.text == "-") && last >= 1 &&
        isPunctuator(tokens_[last - 1], token.text)) {
      return regexpMayFollow(last - 1);
    }
    if (token.text == "]") return false;
    if (token.text == "}") {
      // After a block a new statement begins, so a '/' there starts a regular expression; after "x
      // = {}" an operand has ended and it divides.
      const std::size_t open = opener(last);
      return open == kNone || !isPunctuator(tokens_[open], "{") || opensAt(open) == Opens::kBlock;
    }
    if (token.text != ")") return true;
    const std::size_t open = opener(last);
    // "if (a) /x/" holds a regular expression, "f(a) / x" a division. A method called "if" is a
    // property, not a name, so "o.if(a) / x" divides too.
    return open != kNone && open > 0 && isKeyword(tokens_[open - 1], kHeads);
  }

  // What a '{' standing after tokens[0, at) opens, by the JavaScript grammar.
  Opens opensAt(std::size_t at) const {
    // Answers are kept because each question may ask others further back, and nested braces would
    // repeat those walks.
    if (at < memo_.size() && memo_[at] >= 0) return static_cast<Opens>(memo_[at]);
    const Opens opened = readOpensAt(at);
    // The place after the last token is not kept: a line break may still be read there and change
    // the answer.
    if (at < tokens_.size()) {
      if (memo_.size() <= at) memo_.resize(at + 1, -1);
      memo_[at] = static_cast<int>(opened);
    }
    return opened;
  }

  // The order of the cases matters. A class head ends in a name, ')' or ']', so it has to be
  // recognised before the cases for those tokens.
  Opens readOpensAt(std::size_t at) const {
    static constexpr std::string_view kBlockAfter[] = {"else", "do", "try", "finally"};
    static constexpr std::string_view kExpressionAfter[] = {
        "typeof", "in",  "instanceof", "new", "delete", "void",    "throw",  "case",
        "await",  "var", "let",        "of",  "const",  "extends", "return", "yield"};
    const std::size_t last = previous(at);
    if (last == kNone) return Opens::kBlock;
    const ScriptToken& token = tokens_[last];
    if (const std::size_t keyword = classKeyword(last); keyword != kNone) {
      // "class A {" at the start of a statement opens a block; in "x = class {" the body belongs
      // to an operand, and a '/' after its '}' divides.
      return statementMayStart(keyword) ? Opens::kBlock : Opens::kExpressionBody;
    }
    if (token.kind == ScriptToken::Kind::kName) {
      if (isKeyword(token, kBlockAfter)) return Opens::kBlock;
      if (isKeyword(token, kExpressionAfter)) {
        // A line break ends "return" and "yield" before what follows.
        const bool restricted = token.text == "return" || token.text == "yield";
        return restricted && lineBetween(last, at) ? Opens::kBlock : Opens::kObject;
      }
    }
    if (token.kind != ScriptToken::Kind::kPunctuator) {
      // After an operand no object literal can follow, so outside brackets a '{' here begins a new
      // statement.
      return insideExpression(at) ? Opens::kObject : Opens::kBlock;
    }
    if (token.text == ";") return insideExpression(at) ? Opens::kObject : Opens::kBlock;
    if (token.text == "{") {
      // Directly inside a block or a function's body a statement begins, so a second '{' opens a
      // block as well.
      return opensAt(last) == Opens::kObject ? Opens::kObject : Opens::kBlock;
    }
    // A ')' that does not close a function's parameters, such as that of "if (a) {", is followed
    // by a block outside brackets.
    if (token.text == "}" || token.text == "]" || (token.text == ")" && !functionBefore(last))) {
      return insideExpression(at) ? Opens::kObject : Opens::kBlock;
    }
    if (token.text == ")") return afterParenthesis(last);
    if (token.text == "=>") return Opens::kBlock;  // an arrow function's body
    if (token.text == ":") return afterColon(last);
    // Whether the pair is postfix is asked through regexpMayFollow(): if a '/' in its place would
    // divide, an operand stands before it. After "a++" a '{' opens a block, after a lone '+' an
    // object.
    if (token.text == "+" || token.text == "-") {
      // After a postfix ++ or --, as after its operand.
      if (last > 0 && isPunctuator(tokens_[last - 1], token.text) && last >= 2 &&
          !regexpMayFollow(last - 1)) {
        return insideExpression(at) ? Opens::kObject : Opens::kBlock;
      }
    }
    // The signs left over, such as '=', ',', '(' and '?', wait for an operand, so the '{' is an
    // object literal.
    return Opens::kObject;
  }

  // Whether a statement may start after tokens[0, at): where a '{' would open a block, but
  // after a class's head as after any other name.
  bool statementMayStart(std::size_t at) const {
    const std::size_t last = previous(at);
    if (last != kNone && classKeyword(last) != kNone) return !insideExpression(at);
    return opensAt(at) == Opens::kBlock;
  }

  // The "class" keyword whose body a '{' after token `last` would open, or kNone. What it
  // extends may hold calls and indexes, but does not end in '.'.
  std::size_t classKeyword(std::size_t last) const {
    // With a last '.' ruled out here, each '.' met further back has a token after it, so tokens_[k
    // + 1] below stays in range.
    if (isPunctuator(tokens_[last], ".")) return kNone;
    // For "class A extends b.c(d) {" the walk jumps from ')' to '(', then passes c, '.', b,
    // "extends" and A to reach "class".
    for (std::size_t k = last; k != kNone; k = previous(k)) {
      if (isName(tokens_[k], "class")) return k;
      const bool group = isPunctuator(tokens_[k], ")") || isPunctuator(tokens_[k], "]");
      if (group && opener(k) != kNone) {
        k = opener(k);
        continue;
      }
      // A '.' of its own, with a property's name after it.
      const bool dot =
          isPunctuator(tokens_[k], ".") && tokens_[k + 1].kind == ScriptToken::Kind::kProperty;
      if (!isPlainName(tokens_[k]) && !dot) break;
    }
    return kNone;
  }

  // Whether the parenthesis closed at `close` holds a function's parameters.
  bool functionBefore(std::size_t close) const { return functionKeyword(close) != kNone; }

  // The "function" of the parameters closed at `close`, or kNone.
  std::size_t functionKeyword(std::size_t close) const {
    // In "function* f(a)" the walk goes from '(' over f and '*' to "function". For a method such
    // as "f(a) {" it finds no "function", and readOpensAt() takes the body for a block.
    const std::size_t open = opener(close);
    if (open == kNone) return kNone;
    std::size_t before = previous(open);
    // Back over the function's name and '*' to "function".
    while (before != kNone &&
           (isPlainName(tokens_[before]) || isPunctuator(tokens_[before], "*"))) {
      before = previous(before);
    }
    return before != kNone && isName(tokens_[before], "function") ? before : kNone;
  }

  // After a function's parameters: the body of a declaration or of an expression.
  Opens afterParenthesis(std::size_t close) const {
    // Called once functionBefore() has said yes, so keyword is a real position here.
    const std::size_t keyword = functionKeyword(close);
    return statementMayStart(keyword) ? Opens::kBlock : Opens::kExpressionBody;
  }

  // After a ':': a property's value or a conditional's last part (an expression), or the
  // statement after a label or a case.
  Opens afterColon(std::size_t colon) const {
    const std::size_t open = enclosing(colon);
    if (open != kNone && isPunctuator(tokens_[open], "{") && opensAt(open) == Opens::kObject) {
      return Opens::kObject;
    }
    // colons counts the ':' signs passed that still lack their '?'. In "case a ? b : c : {" the
    // walk from the last ':' passes one ':' and then its '?', which brings the count back to 0,
    // and reaches "case": a block follows.
    int colons = 0;
    int depth = 0;
    // The comparison comes before the decrement, so k runs from colon - 1 down to the token after
    // the opener, and the unsigned k does not wrap inside the body.
    for (std::size_t k = colon; k-- > (open == kNone ? 0 : open + 1);) {
      const ScriptToken& token = tokens_[k];
      // The walk goes backwards, so closers enter a group and openers leave it. What stands inside
      // a group says nothing about this ':'.
      if (closes(token)) ++depth;
      if (opens(token)) --depth;
      if (depth != 0) continue;
      if (isPunctuator(token, ";")) break;
      if (isName(token, "case")) return colons == 0 ? Opens::kBlock : Opens::kObject;
      // A label's or a case's ':' ends what came before, as ';' does.
      if (isPunctuator(token, ":") && opensAt(k + 1) == Opens::kBlock) break;
      if (isPunctuator(token, ":")) ++colons;
      // A '?' starts a conditional's middle: "?." and "??" are tokens of their own.
      if (isPunctuator(token, "?") && colons-- == 0) return Opens::kObject;
    }
    const std::size_t name = previous(colon);
    // "default" is an ordinary name here, so "default: {" is judged like a label and opens a
    // block.
    const bool label =
        name != kNone && tokens_[name].kind == ScriptToken::Kind::kName && statementMayStart(name);
    return label ? Opens::kBlock : Opens::kObject;
  }

  // Code up to its end, or up to the '}' that closes the "${" token `substitution`.
  void code(std::size_t substitution) {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      const auto byte = static_cast<unsigned char>(c);
      if (isSpace(c) || c == '\v') {
        line_ = line_ || c == '\n' || c == '\r';
        ++i_;
        continue;
      }
      // Has to come before the test for names, since name() accepts any byte from 0x80 up and
      // would swallow these blanks.
      if (byte >= 0x80 && space()) continue;
      if (c == '"' || c == '\'') {
        string(c);
      } else if (c == '`') {
        templateLiteral();
      } else if (c == '/' && (s_.substr(i_, 2) == "//" || s_.substr(i_, 2) == "/*")) {
        comment();
      } else if (c == '/' && regexpMayFollow(tokens_.size())) {
        regexp();
      } else if (text::IsAsciiAlnum(c) || c == '_' || c == '$' || c == '\\' || byte >= 0x80) {
        name();
      } else {
        // Comparing with the innermost opener lets the '}' of an object inside the substitution
        // pass, as in "${{a: 1}.a}". The '}' that ends it stays unread for templateLiteral().
        if (c == '}' && substitution != kNone && !open_.empty() && open_.back() == substitution) {
          return;
        }
        // "??", "=>", and "?." unless a digit follows it (then it is '?' and a number).
        const std::string_view two = s_.substr(i_, 2);
        const bool chain = two == "?." && !(i_ + 2 < s_.size() && text::IsAsciiDigit(s_[i_ + 2]));
        // Any other sign is one token per character: "++" makes two and "..." three.
        // regexpMayFollow() and afterDot() rely on that.
        const std::size_t length = two == "??" || two == "=>" || chain ? 2 : 1;
        push({ScriptToken::Kind::kPunctuator, std::string(s_.substr(i_, length))});
        i_ += length;
      }
    }
  }

  // U+00A0, U+2028, U+2029 and the like are blanks to script.
  bool space() {
    const std::string_view rest = s_.substr(i_);
    for (std::string_view blank : {"\xC2\xA0", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xEF\xBB\xBF",
                                   "\xE2\x80\x80", "\xE3\x80\x80"}) {
      if (rest.starts_with(blank)) {
        line_ = line_ || blank == "\xE2\x80\xA8" || blank == "\xE2\x80\xA9";
        i_ += blank.size();
        return true;
      }
    }
    return false;
  }

  // code() comes here on a character that the loop accepts, so text is not empty and text[0]
  // exists. A '.' joins only a text that began with a digit: "1.5" is one token, "a.b" three.
  // Escapes in names stay as written.
  void name() {
    std::string text;
    while (i_ < s_.size() &&
           (text::IsAsciiAlnum(s_[i_]) || s_[i_] == '_' || s_[i_] == '$' || s_[i_] == '\\' ||
            (s_[i_] == '.' && !text.empty() && text::IsAsciiDigit(text[0])) ||
            static_cast<unsigned char>(s_[i_]) >= 0x80)) {
      text += s_[i_++];
    }
    const bool digit = text::IsAsciiDigit(text[0]);
    // A property has a kind of its own so that words like "return" lose their meaning after a dot:
    // in "a.return / 2" the '/' divides.
    push({digit        ? ScriptToken::Kind::kNumber
          : afterDot() ? ScriptToken::Kind::kProperty
                       : ScriptToken::Kind::kName,
          text});
  }

  // Whether the last token is "?." or a '.' of its own, not one of "...".
  bool afterDot() const {
    const std::size_t last = previous(tokens_.size());
    if (last != kNone && isPunctuator(tokens_[last], "?.")) return true;
    // In "...x" another '.' stands before the last one, so x is a name and not a property.
    if (last == kNone || !isPunctuator(tokens_[last], ".")) return false;
    const std::size_t before = previous(last);
    return before == kNone || !isPunctuator(tokens_[before], ".");
  }

  // Takes at most count digits and stops early at another character, so "\x4" followed by a quote
  // gives 4.
  std::uint32_t hexValue(std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < count && i_ < s_.size() && isHex(s_[i_]); ++k) {
      value = value * 16 + text::HexDigitValue(s_[i_++]);
    }
    return value;
  }

  // i_ stands after the backslash, and string() has checked that a character is left there.
  void escape(std::string& out) {
    const char c = s_[i_++];
    switch (c) {
      case 'n':
        out += '\n';
        return;
      case 't':
        out += '\t';
        return;
      case 'r':
        out += '\r';
        return;
      case 'b':
        out += '\b';
        return;
      case 'f':
        out += '\f';
        return;
      case 'v':
        out += '\v';
        return;
      // Added directly, because appendUtf8() would turn a zero into U+FFFD.
      case '0':
        out += '\0';
        return;
      case 'x':
        appendUtf8(out, hexValue(2));
        return;
      case 'u': {
        if (i_ < s_.size() && s_[i_] == '{') {
          ++i_;
          appendUtf8(out, hexValue(6));
          ++i_;  // '}'
          return;
        }
        std::uint32_t unit = hexValue(4);
        // Two escapes make one character: for D83D and DE00, 0x3D << 10 is 0xF400, and with 0x200
        // and 0x10000 the sum is U+1F600. A high half on its own reaches appendUtf8() and becomes
        // U+FFFD.
        if (unit >= 0xD800 && unit <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
          i_ += 2;
          unit = 0x10000 + ((unit - 0xD800) << 10) + (hexValue(4) - 0xDC00);
        }
        appendUtf8(out, unit);
        return;
      }
      case '\n':
        return;  // a line continued
      // Quotes, backslashes and '/' stand for themselves, so "<\/script>" reads as "</script>".
      default:
        out += c;
        return;
    }
  }

  void string(char quote) {
    std::string value;
    ++i_;
    while (i_ < s_.size() && s_[i_] != quote && s_[i_] != '\n') {
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
        ++i_;
        escape(value);
      } else {
        value += s_[i_++];
      }
    }
    // Skips the quote, or the line end that cut the string off. At the end of the input i_ lands
    // one past it, which is why the loops test with '<' and not for equality.
    ++i_;
    push({ScriptToken::Kind::kString, value});
  }

  // The literal's own text is not kept; a backtick token marks each end, with the tokens of the
  // substitutions between them. A backtick, then a${b}c and a backtick thus has the shape `${N}`.
  void templateLiteral() {
    push({ScriptToken::Kind::kTemplate, "`"});
    ++i_;
    while (i_ < s_.size() && s_[i_] != '`') {
      if (s_[i_] == '\\') {
        // Skips the escaped character as well, so an escaped backtick or "${" ends or opens
        // nothing.
        i_ += 2;
      } else if (s_.substr(i_, 2) == "${") {
        // An expression starts here: a '/' right after "${" starts a regular expression.
        push({ScriptToken::Kind::kPunctuator, "${"});
        i_ += 2;
        code(tokens_.size() - 1);
        // code() stopped in front of this '}'. Pushing it here takes the "${" off open_, so the
        // tokens after the literal see the right enclosing opener.
        push({ScriptToken::Kind::kPunctuator, "}"});
        ++i_;
      } else {
        ++i_;
      }
    }
    ++i_;
    push({ScriptToken::Kind::kTemplate, "`"});
  }

  void comment() {
    const bool line = s_.substr(i_, 2) == "//";
    std::size_t end = line ? s_.find_first_of("\n\r", i_) : s_.find("*/", i_ + 2);
    end = end == std::string_view::npos ? s_.size() : end + (line ? 0 : 2);
    push({ScriptToken::Kind::kComment, std::string(s_.substr(i_, end - i_))});
    i_ = end;
  }

  void regexp() {
    std::string text = "/";
    bool inClass = false;
    ++i_;
    while (i_ < s_.size() && (s_[i_] != '/' || inClass) && s_[i_] != '\n') {
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
        text += s_[i_++];  // the escaped character opens or closes nothing
      } else {
        // Inside [...] a '/' is an ordinary character, so "/[/]/" is one expression.
        inClass = (inClass && s_[i_] != ']') || (!inClass && s_[i_] == '[');
      }
      text += s_[i_++];
    }
    ++i_;
    while (i_ < s_.size() && text::IsAsciiAlpha(s_[i_])) text += s_[i_++];  // flags
    // The flags end up before the closing slash in the token's text: "/ab/g" is kept as "/abg/".
    push({ScriptToken::Kind::kRegexp, text + "/"});
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<ScriptToken> tokens_;
  std::vector<bool> lineBefore_;              // per token: a line break came before it
  bool line_ = false;                         // a line break came after the last token
  std::vector<std::size_t> open_;             // the openers not closed yet
  std::vector<std::size_t> match_;            // per token: the opener it closes, or kNone
  std::vector<std::size_t> enclosingBefore_;  // per token: the innermost opener before it
  mutable std::vector<int> memo_;             // opensAt() of positions before the last token
};

// Strings, numbers and names shrink to one letter while signs stay, so f("a", 1) gives "N(S,N)".
// Text that breaks out of its string shows up as extra signs or letters.
std::string scriptShape(std::string_view code) {
  std::string shape;
  for (const ScriptToken& token : ReadScript(code)) {
    switch (token.kind) {
      case ScriptToken::Kind::kString:
        shape += 'S';
        break;
      case ScriptToken::Kind::kTemplate:
        shape += '`';
        break;
      case ScriptToken::Kind::kRegexp:
        shape += 'R';
        break;
      case ScriptToken::Kind::kNumber:
      case ScriptToken::Kind::kName:
      case ScriptToken::Kind::kProperty:
        shape += 'N';
        break;
      case ScriptToken::Kind::kPunctuator:
        shape += token.text;
        break;
      case ScriptToken::Kind::kComment:
        shape += 'C';
        break;
    }
  }
  return shape;
}

// Expects names in lower case, as HtmlReader gives them. "ping", "srcset" and "imagesrcset" hold
// lists, so HtmlUrls() has to deal with them before it asks here.
bool isUrlAttribute(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "href",     "src",        "action",   "formaction", "background", "cite",
      "poster",   "data",       "codebase", "longdesc",   "usemap",     "icon",
      "manifest", "xlink:href", "ping",     "srcset",     "imagesrcset"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Each candidate's address: a run of non-blanks, commas at its end left off; the descriptors
// after it run to a comma outside parentheses.
void srcsetUrls(std::string_view list, std::vector<std::string>& urls) {
  // In "a.png 1x, b.png 2x" the first address ends at the blank, the descriptor "1x" runs to the
  // comma, and the next round skips the comma and the blank. A comma inside an address, as in
  // "a,b.png", stays.
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (isSpace(list[i]) || list[i] == ',')) ++i;
    const std::size_t start = i;
    while (i < list.size() && !isSpace(list[i])) ++i;
    std::string_view url = list.substr(start, i - start);
    const bool ended = url.ends_with(',');
    while (url.ends_with(',')) url.remove_suffix(1);
    if (!url.empty()) urls.emplace_back(url);
    // A comma at the end of the address closes the candidate, so no descriptors follow, and
    // skipping to the next comma would lose the next address.
    if (ended) continue;
    // A '(' opens parentheses up to the next ')'; they do not nest.
    bool parenthesised = false;
    for (; i < list.size() && !(list[i] == ',' && !parenthesised); ++i) {
      parenthesised = parenthesised ? list[i] != ')' : list[i] == '(';
    }
  }
}

// A CSS escape at css[i] == '\\', decoded into out; i ends at its last character.
void cssEscape(std::string_view css, std::size_t& i, std::string& out) {
  std::size_t digits = 0;
  std::uint32_t value = 0;
  while (digits < 6 && i + 1 + digits < css.size() && isHex(css[i + 1 + digits])) {
    value = value * 16 + text::HexDigitValue(css[i + 1 + digits++]);
  }
  // Without hex digits the next character stands for itself; a backslash at the very end adds
  // nothing.
  if (digits == 0) {
    if (i + 1 < css.size()) out += css[++i];
    return;
  }
  appendUtf8(out, value);
  i += digits;
  // One blank after the digits belongs to the escape: "\75 rl" gives 'u' and then "rl", so it
  // spells "url".
  if (i + 1 < css.size() && isSpace(css[i + 1])) ++i;
}

// The address of url( at css[at], escapes decoded; i ends at its last character.
std::string cssUrl(std::string_view css, std::size_t& i) {
  while (i < css.size() && isSpace(css[i])) ++i;
  // An unquoted address ends at ')', so ')' serves as its quote. After a quoted one i rests on the
  // closing quote, and the caller's loop meets the ')' by itself.
  const char quote = i < css.size() && (css[i] == '"' || css[i] == '\'') ? css[i] : ')';
  if (quote != ')') ++i;
  std::string url;
  for (; i < css.size() && css[i] != quote; ++i) {
    if (css[i] == '\\') {
      cssEscape(css, i, url);
    } else {
      url += css[i];
    }
  }
  return url;
}

// The addresses of url(...) in a style sheet, outside its strings and comments.
void styleUrls(std::string_view css, std::vector<std::string>& urls) {
  std::string word;
  for (std::size_t i = 0; i < css.size(); ++i) {
    const char c = css[i];
    if (c == '"' || c == '\'') {
      // Adding the comparison steps over the character after a backslash, so an escaped quote does
      // not end the string.
      for (++i; i < css.size() && css[i] != c && css[i] != '\n'; ++i) i += css[i] == '\\';
    } else if (css.substr(i, 2) == "/*") {
      const std::size_t end = css.find("*/", i + 2);
      // i is left on the closing '/', and the loop's own step moves past it.
      i = end == std::string_view::npos ? css.size() : end + 1;
    } else if (c == '(' && text::AsciiLower(word) == "url") {
      ++i;
      urls.push_back(cssUrl(css, i));
    } else if (c == '\\') {
      std::string escaped;
      cssEscape(css, i, escaped);
      word += escaped;
      // Going on at once keeps word alive, so a name may mix escapes and plain letters.
      continue;
    }
    // c is still the character the branches above began with, so after a string, a comment or
    // url(...) the word is cleared.
    if (text::IsAsciiAlnum(c) || c == '-' || c == '_') {
      word += c;
    } else {
      word.clear();
    }
  }
}

// The structure of a style sheet: strings, url(...), comments and the signs that separate
// rules, declarations and functions.
std::string styleShape(std::string_view css) {
  std::string shape;
  std::string word;  // the name before a '(': url( only when it is the whole name
  for (std::size_t i = 0; i < css.size(); ++i) {
    const char c = css[i];
    if (c == '\\') {
      std::string escaped;
      cssEscape(css, i, escaped);
      word += escaped;
      continue;
    }
    if (c == '"' || c == '\'') {
      for (++i; i < css.size() && css[i] != c && css[i] != '\n'; ++i) i += css[i] == '\\';
      shape += 'S';
    } else if (css.substr(i, 2) == "/*") {
      const std::size_t end = css.find("*/", i + 2);
      i = end == std::string_view::npos ? css.size() : end + 1;
      shape += 'C';
    } else if (c == '(' && text::AsciiLower(word) == "url") {
      ++i;
      cssUrl(css, i);
      shape += 'U';
    } else if (std::string_view("{}();:@!<>").find(c) != std::string_view::npos) {
      // Names, numbers and blanks leave no mark: "a{color:red;b:url(x)}" has the shape "{:;:U}".
      shape += c;
    }
    // Bytes from 0x80 up belong to names, so "url" at the end of a longer non-ASCII name is not
    // taken for url(.
    if (text::IsAsciiAlnum(c) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80) {
      word += c;
    } else {
      word.clear();
    }
  }
  return shape;
}

}  // namespace

std::vector<HtmlToken> ReadHtml(std::string_view html) { return HtmlReader(html).Run(); }

std::vector<ScriptToken> ReadScript(std::string_view code) { return ScriptReader(code).Run(); }

// Attribute values are left out unless they hold code, so <p class="x">hi</p> gives "<p
// class>T</p>". Two pages that differ in plain values alone have equal shapes; a value that
// escapes its place adds names or tags.
std::string HtmlShape(std::string_view html) {
  std::string shape;
  std::string content;  // the element whose text is script or style
  for (const HtmlToken& token : ReadHtml(html)) {
    switch (token.kind) {
      case HtmlToken::Kind::kText:
        if (content == "script")
          shape += "{" + scriptShape(token.data) + "}";
        else if (content == "style")
          shape += "{" + styleShape(token.data) + "}";
        else if (!shape.ends_with('T'))
          shape += 'T';
        break;
      case HtmlToken::Kind::kStartTag:
        shape += "<" + token.name;
        for (const HtmlAttribute& attribute : token.attributes) {
          shape += " " + attribute.name;
          // Event handlers are read after their references were decoded, as a browser does before
          // it runs them.
          if (attribute.name.starts_with("on")) shape += "{" + scriptShape(attribute.value) + "}";
          if (attribute.name == "style") shape += "{" + styleShape(attribute.value) + "}";
        }
        shape += ">";
        break;
      case HtmlToken::Kind::kEndTag:
        shape += "</" + token.name + ">";
        break;
      case HtmlToken::Kind::kComment:
        shape += "<!---->";
        break;
      case HtmlToken::Kind::kDeclaration:
        shape += "<!>";
        break;
    }
    // Set after the token has been used, so it describes the token right before the next one. Any
    // token other than a start tag clears it, and later text counts as plain.
    content = token.kind == HtmlToken::Kind::kStartTag ? token.name : "";
  }
  return shape;
}

// Leading blanks and control characters are dropped, and tabs and line ends anywhere, as browsers
// do: "ht", a newline and "tp:x" give "http". A relative address such as "a/b:c" stops at the '/'
// and gives "".
std::string UrlScheme(std::string_view url) {
  std::size_t start = 0;
  while (start < url.size() && static_cast<unsigned char>(url[start]) <= 0x20) ++start;
  std::string address;
  for (char c : url.substr(start)) {
    if (c != '\t' && c != '\n' && c != '\r') address += c;
  }
  if (address.empty() || !text::IsAsciiAlpha(address[0])) return "";
  std::size_t i = 0;
  while (i < address.size() && (text::IsAsciiAlnum(address[i]) || address[i] == '+' ||
                                address[i] == '-' || address[i] == '.')) {
    ++i;
  }
  return i < address.size() && address[i] == ':' ? text::AsciiLower(address.substr(0, i)) : "";
}

// Returns the addresses in the order of the page, duplicates included, with references and CSS
// escapes decoded. A plain address attribute is added even when it is empty.
std::vector<std::string> HtmlUrls(std::string_view html) {
  std::vector<std::string> urls;
  std::string content;
  for (const HtmlToken& token : ReadHtml(html)) {
    if (token.kind == HtmlToken::Kind::kText && content == "style") styleUrls(token.data, urls);
    for (const HtmlAttribute& attribute : token.attributes) {
      if (attribute.name == "srcset" || attribute.name == "imagesrcset") {
        srcsetUrls(attribute.value, urls);
      } else if (attribute.name == "style") {
        styleUrls(attribute.value, urls);
      } else if (attribute.name == "ping") {
        for (std::size_t at = 0; at < attribute.value.size();) {
          // A failed search gives npos, which min() cuts to the length, so the last address ends
          // with the value. Runs of blanks give empty pieces, which are skipped.
          const std::size_t end =
              std::min(attribute.value.find_first_of(" \t\n\r\f", at), attribute.value.size());
          if (end > at) urls.push_back(attribute.value.substr(at, end - at));
          at = end + 1;
        }
      } else if (isUrlAttribute(attribute.name)) {
        urls.push_back(attribute.value);
      }
    }
    content = token.kind == HtmlToken::Kind::kStartTag ? token.name : "";
  }
  return urls;
}

}  // namespace test_support
