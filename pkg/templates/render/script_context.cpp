// Script text as a JavaScript engine reads it, one function per state: code, strings, template
// literals with their ${...} parts, regular expressions and comments, and whether a '/' in code
// would start a regular expression or divide.
#include <algorithm>
#include <iterator>
#include <utility>

#include "pkg/templates/render/context_internal.h"
#include "pkg/text/text.h"

namespace templates::render {
namespace {

// Deeper ${`${...}`} nesting than this is refused rather than tracked.
constexpr std::size_t kMaxTemplateNesting = 32;

// Deeper nesting of parentheses than this is refused rather than tracked.
constexpr std::size_t kMaxParentheses = 64;

// Words whose parenthesised head a statement follows.
constexpr std::string_view kHeadKeywords[] = {"if", "while", "for", "with"};

// Words after which a '/' starts a regular expression rather than dividing.
constexpr std::string_view kRegexpKeywords[] = {
    "await",      "break", "case",   "continue", "delete", "do",     "else", "finally", "in",
    "instanceof", "new",   "return", "throw",    "try",    "typeof", "void", "yield"};

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isLineTerminator(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

// White space and line terminators beyond ASCII that script treats as blanks.
bool isWideSpace(char32_t c) {
  return c == 0xA0 || c == 0xFEFF || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

Slash SlashAfterWord(std::string_view word) {
  const bool keyword = std::find(std::begin(kRegexpKeywords), std::end(kRegexpKeywords), word) !=
                       std::end(kRegexpKeywords);
  return keyword ? Slash::kRegexp : Slash::kDivision;
}

namespace {

class ScriptReader {
 public:
  ScriptReader(Context& context, std::string_view code, std::optional<Refusal>& refusal)
      : c_(context), s_(code), refusal_(refusal) {}

  void Run() {
    while (i_ < s_.size() && !refusal_) step();
  }

 private:
  void step() {
    switch (c_.js) {
      case Js::kCode:
        return code();
      case Js::kSlash:
        return slash();
      case Js::kDoubleString:
      case Js::kSingleString:
        return string();
      case Js::kTemplate:
        return templateText();
      case Js::kTemplateDollar:
        return templateDollar();
      case Js::kRegexp:
      case Js::kRegexpClass:
        return regexp();
      case Js::kLineComment:
        return lineComment();
      case Js::kBlockComment:
      case Js::kBlockCommentStar:
        return blockComment();
    }
  }

  void refuse(std::string reason) { refusal_ = Refusal{i_, std::move(reason)}; }

  // An identifier or number ends: a keyword lets a regular expression follow, others divide.
  // A word that went on after branches that ended in different words may be either.
  void endWord() {
    if (c_.word.empty()) return;
    if (c_.word.front() == kJoinedWords[0]) {
      if (c_.word.size() > 1) c_.slash = Slash::kUnknown;
    } else {
      c_.slash = SlashAfterWord(c_.word);
      c_.head = std::find(std::begin(kHeadKeywords), std::end(kHeadKeywords), c_.word) !=
                std::end(kHeadKeywords);
    }
    c_.word.clear();
  }

  void wordCharacter(char c) {
    // Longer words than the longest keyword only need to be told apart from keywords.
    if (c_.word.size() < 12) c_.word += c;
    c_.slash = Slash::kDivision;
    c_.head = false;
  }

  void code() {
    const char c = s_[i_];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return wideCharacter();
    if (isAsciiSpace(c)) {
      endWord();
    } else if (text::IsAsciiAlnum(c) || c == '_' || c == '$' || c == '\\' ||
               (c == '.' && !c_.word.empty() && c_.word[0] >= '0' && c_.word[0] <= '9')) {
      wordCharacter(c);
    } else {
      endWord();
      punctuator(c);
    }
    ++i_;
  }

  void wideCharacter() {
    const text::Rune rune = text::DecodeRune(s_.substr(i_));
    if (isWideSpace(rune.value)) {
      endWord();
    } else {
      wordCharacter('\x80');
    }
    i_ += std::max<std::size_t>(rune.size, 1);
  }

  void punctuator(char c) {
    if (c == '/') {
      c_.js = Js::kSlash;  // what it starts depends on the tokens before it
      return;
    }
    const bool head = std::exchange(c_.head, false);
    if (c == '(' || c == ')') return parenthesis(c, head);
    if ((c == '+' || c == '-') && i_ + 1 < s_.size() && s_[i_ + 1] == c) {
      ++i_;  // ++ and -- leave what a '/' would start as the operand before or after them says
      return;
    }
    c_.slash = c == ']' ? Slash::kDivision : Slash::kRegexp;
    switch (c) {
      case '"':
        c_.js = Js::kDoubleString;
        return;
      case '\'':
        c_.js = Js::kSingleString;
        return;
      case '`':
        c_.js = Js::kTemplate;
        return;
      case '{':
        if (!c_.templates.empty()) ++c_.templates.back();
        return;
      case '}':
        return closeBrace();
      default:
        return;
    }
  }

  // After the ')' of "if (...)", "while (...)", "for (...)" and "with (...)" a statement, and
  // so a regular expression, may start; after any other ')' a '/' divides.
  void parenthesis(char c, bool head) {
    if (c == '(') {
      if (c_.parens.size() >= kMaxParentheses) return refuse("parentheses nest too deeply");
      c_.parens += head ? '1' : '0';
      c_.slash = Slash::kRegexp;
      return;
    }
    const bool control = !c_.parens.empty() && c_.parens.back() == '1';
    if (!c_.parens.empty()) c_.parens.pop_back();
    c_.slash = control ? Slash::kRegexp : Slash::kDivision;
  }

  void closeBrace() {
    if (c_.templates.empty()) return;
    if (c_.templates.back() > 0) {
      --c_.templates.back();
      return;
    }
    c_.templates.pop_back();
    c_.js = Js::kTemplate;  // the '}' of a ${...}
  }

  // After a '/' in code: a comment, or what the tokens before it say.
  void slash() {
    const char c = s_[i_];
    if (c == '/' || c == '*') {
      c_.js = c == '/' ? Js::kLineComment : Js::kBlockComment;
      ++i_;
      return;
    }
    switch (c_.slash) {
      case Slash::kRegexp:
        c_.js = Js::kRegexp;
        return;
      case Slash::kDivision:
        c_.js = Js::kCode;
        c_.slash = Slash::kRegexp;  // an operand follows
        return;
      case Slash::kUnknown:
        return refuse("'/' could start a division or a regular expression");
    }
  }

  // A line break that no backslash continues makes the script fail to compile: what follows
  // could not be read as the browser reads it.
  bool lineBreak(std::string_view what) {
    if (s_[i_] != '\n' && s_[i_] != '\r') return false;
    refuse("a line break inside " + std::string(what));
    return true;
  }

  void string() {
    if (TakeEscape(c_, s_, i_) || lineBreak("a JS string")) return;
    const char quote = c_.js == Js::kDoubleString ? '"' : '\'';
    if (s_[i_] == quote) {
      c_.js = Js::kCode;
      c_.slash = Slash::kDivision;
    }
    ++i_;
  }

  void templateText() {
    if (TakeEscape(c_, s_, i_)) return;
    const char c = s_[i_];
    if (c == '`') {
      c_.js = Js::kCode;
      c_.slash = Slash::kDivision;
    } else if (c == '$') {
      c_.js = Js::kTemplateDollar;
    }
    ++i_;
  }

  void templateDollar() {
    if (s_[i_] != '{') {
      c_.js = Js::kTemplate;
      return;
    }
    if (c_.templates.size() >= kMaxTemplateNesting) {
      return refuse("template literals nest too deeply");
    }
    c_.templates.push_back(0);
    c_.js = Js::kCode;
    c_.slash = Slash::kRegexp;
    ++i_;
  }

  void regexp() {
    if (TakeEscape(c_, s_, i_) || lineBreak("a JS regular expression")) return;
    const char c = s_[i_];
    if (c_.js == Js::kRegexpClass) {
      if (c == ']') c_.js = Js::kRegexp;
    } else if (c == '[') {
      c_.js = Js::kRegexpClass;
    } else if (c == '/') {
      c_.js = Js::kCode;
      c_.slash = Slash::kDivision;
    }
    ++i_;
  }

  void lineComment() {
    const text::Rune rune = text::DecodeRune(s_.substr(i_));
    if (isLineTerminator(rune.value)) c_.js = Js::kCode;
    i_ += std::max<std::size_t>(rune.size, 1);
  }

  void blockComment() {
    const char c = s_[i_];
    if (c_.js == Js::kBlockCommentStar && c == '/') {
      c_.js = Js::kCode;
    } else {
      c_.js = c == '*' ? Js::kBlockCommentStar : Js::kBlockComment;
    }
    ++i_;
  }

  Context& c_;
  std::string_view s_;
  std::size_t i_ = 0;
  std::optional<Refusal>& refusal_;
};

}  // namespace

void AdvanceScript(Context& context, std::string_view code, std::optional<Refusal>& refusal) {
  ScriptReader(context, code, refusal).Run();
}

// Where the browser ends a script (at its end tag or the end of its attribute) a string, a
// template literal or a comment simply stops, but an escape or a regular expression that is
// left open is a template fault worth a refusal.
std::optional<std::string> ScriptEndRefusal(const Context& context) {
  if (context.escape) return "ends after an unfinished escape in a JS string";
  if (context.js == Js::kRegexp || context.js == Js::kRegexpClass) {
    return "ends inside a JS regular expression";
  }
  return std::nullopt;
}

}  // namespace templates::render
