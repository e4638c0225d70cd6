// Script text as a JavaScript engine reads it, one function per state: code, strings, template
// literals with their ${...} parts, regular expressions and comments, whether a '/' in code
// would start a regular expression or divide, and whether a '{' would open a block (a statement
// may start there) or an object literal, kept for each open '{' so that its '}' says what a '/'
// after it starts.
#include <algorithm>
#include <iterator>
#include <span>
#include <utility>

#include "pkg/templates/render/context_internal.h"
#include "pkg/text/text.h"

namespace templates::render {
namespace {

// Deeper nesting of parentheses, brackets, braces and ${...} than this is refused rather than
// tracked.
constexpr std::size_t kMaxNesting = 128;

// Context::word after a regular expression, whose flags may follow.
constexpr std::string_view kRegexpFlags = "/";

// Words whose parenthesised head a statement follows.
constexpr std::string_view kHeadKeywords[] = {"if", "while", "for", "with", "switch", "catch"};

// Words after which a '/' starts a regular expression rather than dividing.
constexpr std::string_view kRegexpKeywords[] = {
    "await",      "break", "case",   "continue", "delete", "do",     "else", "finally", "in",
    "instanceof", "new",   "return", "throw",    "try",    "typeof", "void", "yield"};

// Words after which a statement starts: a '{' opens a block.
constexpr std::string_view kStatementKeywords[] = {"break", "continue", "do",
                                                   "else",  "finally",  "try"};

// Words that only start or go on with a statement, never an expression's part.
constexpr std::string_view kStatementOnlyKeywords[] = {
    "break", "case", "catch",  "continue", "debugger", "default", "do",    "else", "finally",
    "for",   "if",   "return", "switch",   "throw",    "try",     "while", "with"};

// Words after which an expression is expected: a '{' opens an object literal.
constexpr std::string_view kOperatorKeywords[] = {"await", "const", "delete", "in",    "instanceof",
                                                  "let",   "new",   "of",     "throw", "typeof",
                                                  "var",   "void",  "extends"};

bool isOneOf(std::string_view word, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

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

bool isParenthesis(char kind) {
  return kind == '(' || kind == 'h' || kind == 'p' || kind == 'q' || kind == 'k' || kind == 'K';
}

bool isBracket(char kind) { return kind == '[' || kind == 'l' || kind == 'L'; }

// A parenthesis or bracket in what a class extends ("class C extends f(A) {"): the class's
// head goes on after it, a declaration's for 'k' and 'l', an expression's for 'K' and 'L'.
bool isInHeritage(char kind) { return kind == 'k' || kind == 'K' || kind == 'l' || kind == 'L'; }

// The innermost open parenthesis, bracket or brace, past conditionals and cases waiting for
// their ':'; 0 when none is open.
char innermost(const Context& c) {
  for (auto k = c.nest.rbegin(); k != c.nest.rend(); ++k) {
    if (*k != '?' && *k != 'c') return *k;
  }
  return 0;
}

// After an operand a statement may start only by a line break's inserted ';', but a '{' there
// opens a block, unless an expression must go on inside parentheses, brackets or ${...}.
Brace braceAfterOperand(const Context& c) {
  const char open = innermost(c);
  return isParenthesis(open) || isBracket(open) || open == 't' ? Brace::kObject : Brace::kBlock;
}

bool isKeyword(std::string_view word) {
  return (isOneOf(word, kOperatorKeywords) && word != "extends") ||
         isOneOf(word, kRegexpKeywords) || isOneOf(word, kStatementKeywords) ||
         isOneOf(word, kHeadKeywords) || word == "function";
}

// After a keyword, a name or a number: where an expression or a statement goes on.
void afterWord(Context& c, std::string_view word, Brace before) {
  c.head = isOneOf(word, kHeadKeywords);
  c.label = false;
  // Only names (and "extends") stand between "function" or "class" and what follows it.
  if (c.body != 0 && (isKeyword(word) || text::IsAsciiDigit(word.front()))) c.body = 0;
  if (word == "function" || word == "class") {
    const bool declaration = before == Brace::kBlock;
    c.body = word == "function" ? (declaration ? 'd' : 'e') : (declaration ? 'D' : 'E');
  } else if (word == "return" || word == "yield") {
    c.brace = Brace::kRestricted;
  } else if (word == "case") {
    c.nest += 'c';
    c.brace = Brace::kObject;
  } else if (isOneOf(word, kStatementKeywords)) {
    c.brace = Brace::kBlock;
  } else if (isOneOf(word, kOperatorKeywords) || c.head) {
    c.brace = Brace::kObject;
  } else if (word != "async") {
    const bool name = word.front() != kRegexpFlags[0] && !text::IsAsciiDigit(word.front());
    c.label = before == Brace::kBlock && name;
    c.brace = braceAfterOperand(c);
  }
}

// An identifier or number ends: a keyword lets a regular expression follow, others divide.
// A word that went on after branches that ended in different words may be either.
void finishWord(Context& c) {
  if (c.word.empty()) return;
  if (c.word.front() == kJoinedWords[0]) {
    if (c.word.size() > 1) {
      c.slash = Slash::kUnknown;
      c.brace = Brace::kUnknown;
      c.label = false;
    }
  } else if (std::exchange(c.property, false)) {
    // A property's name, keyword or not, ends an operand: a.return / 2 divides.
    c.slash = Slash::kDivision;
    c.label = false;
    c.brace = braceAfterOperand(c);
  } else {
    c.slash = SlashAfterWord(c.word);
    afterWord(c, c.word, c.brace);
  }
  c.word.clear();
}

// Conditionals and cases waiting for their ':' at the innermost level are over.
void dropWaiting(Context& c) {
  while (!c.nest.empty() && (c.nest.back() == '?' || c.nest.back() == 'c')) c.nest.pop_back();
}

// What an operator left pending at the end of code becomes when no character of code follows.
void settleOperator(Context& c) {
  if (std::exchange(c.op, 0) == '?') c.nest += '?';
}

}  // namespace

void SettleScript(Context& context) {
  finishWord(context);
  settleOperator(context);
}

bool ValueStartsStatement(const Context& context) {
  Context settled = context;
  SettleScript(settled);
  return settled.brace != Brace::kObject && settled.brace != Brace::kRestricted;
}

bool ValueFollowsOperand(const Context& context) {
  Context settled = context;
  SettleScript(settled);
  return ValueStartsStatement(settled) && settled.slash == Slash::kDivision;
}

void ScriptAfterOperand(Context& context, bool separated) {
  SettleScript(context);
  // The ';' written before the value ends what waited for a ':'.
  if (separated) dropWaiting(context);
  context.body = 0;  // a function's or class's head holds no value
  context.slash = Slash::kDivision;
  context.brace = braceAfterOperand(context);
  context.head = false;
  context.label = false;
  context.property = false;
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
    // Conditionals and cases waiting for their ':' are not counted where they open.
    if (c_.nest.size() > kMaxNesting) return refuse("conditionals nest too deeply");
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

  void refuse(std::string reason, std::size_t back = 0) {
    refusal_ = Refusal{i_ - std::min(i_, back), std::move(reason)};
  }

  void refuseNoBody(std::size_t back = 0) {
    refuse("a function's parameters without its body after them", back);
  }

  void endWord() {
    if (statementWhereExpressionGoesOn()) {
      return refuse("'" + c_.word + "' where an expression is expected", c_.word.size());
    }
    finishWord(c_);
  }

  // A statement's keyword where an expression is expected or goes on: inside parentheses,
  // brackets or ${...}, or after an operator. Inside an object literal any word may name a
  // property.
  bool statementWhereExpressionGoesOn() const {
    const bool expression = c_.brace == Brace::kObject || c_.brace == Brace::kRestricted;
    return expression && !c_.property && innermost(c_) != 'o' &&
           isOneOf(c_.word, kStatementOnlyKeywords);
  }

  void wordCharacter(char c) {
    if (c_.body == 'F') return refuseNoBody();
    // Longer words than the longest keyword only need to be told apart from keywords.
    if (c_.word.size() < 12) c_.word += c;
    c_.slash = Slash::kDivision;
    c_.head = false;
  }

  void code() {
    const char c = s_[i_];
    const auto byte = static_cast<unsigned char>(c);
    if (c_.op != 0) return afterOperator(c);
    if (byte >= 0x80) return wideCharacter();
    if (isAsciiSpace(c)) {
      endWord();
      if (c == '\n' || c == '\r') lineTerminator();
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
      if (isLineTerminator(rune.value)) lineTerminator();
    } else {
      wordCharacter('\x80');
    }
    i_ += std::max<std::size_t>(rune.size, 1);
  }

  // A line break after return or yield ends the statement.
  void lineTerminator() {
    if (c_.brace == Brace::kRestricted) c_.brace = Brace::kBlock;
  }

  // The character after '=' or '?' tells "=>" from '=', and "?." and "??" from a conditional.
  // After branches of which one ended in '=', a '>' may or may not make an arrow.
  void afterOperator(char c) {
    const char op = std::exchange(c_.op, 0);
    const bool digit = i_ + 1 < s_.size() && text::IsAsciiDigit(s_[i_ + 1]);
    if (op == kJoinedEquals && c == '>') {
      c_.brace = Brace::kUnknown;
    } else if (op == '=' && c == '>') {
      c_.brace = Brace::kBlock;  // an arrow function's body
    } else if (op == '?' && (c == '?' || (c == '.' && !digit))) {
      c_.label = false;
      c_.property = c == '.';
    } else {
      if (op == '?') c_.nest += '?';
      return;  // c is read on its own
    }
    ++i_;
  }

  void punctuator(char c) {
    const bool label = std::exchange(c_.label, false);
    if (c == '/') {
      c_.js = Js::kSlash;  // what it starts depends on the tokens before it
      return;
    }
    // '?' only ever follows an operand: as a conditional, "??" or "?.". Where an operand is
    // expected the script cannot compile, and what its ':' would end is anybody's guess.
    if (c == '?' && c_.slash == Slash::kRegexp) return refuse("'?' where an operand is expected");
    const bool head = std::exchange(c_.head, false);
    // A '.' of its own, not of "...", names a property next.
    const bool afterDot =
        std::exchange(c_.property, c == '.' && !isDotAt(i_ + 1) && !(i_ > 0 && isDotAt(i_ - 1)));
    forgetBody(c, afterDot);
    if (refusal_) return;
    if ((c == '+' || c == '-') && i_ + 1 < s_.size() && s_[i_ + 1] == c) {
      // ++ and -- leave what a '/' would start as the operand around them says; a prefix one
      // (where an operand is expected) wants its operand.
      if (c_.slash == Slash::kRegexp) c_.brace = Brace::kObject;
      ++i_;
      return;
    }
    const Brace before = std::exchange(c_.brace, Brace::kObject);
    c_.slash = Slash::kRegexp;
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
      case '(':
      case '[':
      case '{':
        return open(c, head, before);
      case ')':
      case ']':
      case '}':
        return close(c);
      case ';':
        return semicolon();
      case ':':
        return colon(label);
      case '=':
      case '?':
        c_.op = c;
        return;
      default:
        return;
    }
  }

  bool isDotAt(std::size_t i) const { return i < s_.size() && s_[i] == '.'; }

  // "function" goes on with names, '*' and its parameters, and those with its body; "class"
  // with names, '.' and a property's name, calls and indexes (what it extends) and its body.
  void forgetBody(char c, bool afterDot) {
    if (c_.body == 'F') {
      if (c != '{') return refuseNoBody();
      c_.body = 0;
      return;
    }
    const bool function = c_.body == 'd' || c_.body == 'e';
    const bool classGoesOn =
        c == '.' ? c_.property : (c == '{' || c == '(' || c == '[') && !afterDot;
    if (function ? c != '(' && c != '*' : !classGoesOn) c_.body = 0;
  }

  // After a string, a template literal or a regular expression.
  void endOperand() {
    c_.js = Js::kCode;
    c_.slash = Slash::kDivision;
    c_.brace = braceAfterOperand(c_);
  }

  char braceKind(Brace before) {
    if (c_.body == 'D' || c_.body == 'E') return std::exchange(c_.body, 0) == 'D' ? 'b' : 'e';
    switch (before) {
      case Brace::kBlock:
        return 'b';
      case Brace::kFunctionBody:
        return 'e';
      case Brace::kUnknown:
        return 'u';
      default:
        return 'o';
    }
  }

  void open(char c, bool head, Brace before = Brace::kObject) {
    if (c_.nest.size() >= kMaxNesting) {
      return refuse(c == '(' ? "parentheses nest too deeply"
                             : "braces and brackets nest too deeply");
    }
    const bool declaration = c_.body == 'D';
    if ((c == '(' || c == '[') && (declaration || c_.body == 'E')) {
      c_.body = 0;
      c_.nest += c == '(' ? (declaration ? 'k' : 'K') : (declaration ? 'l' : 'L');
    } else if (c == '[') {
      c_.nest += '[';
    } else if (c == '(') {
      const bool parameters = c_.body == 'd' || c_.body == 'e';
      c_.nest += head ? 'h' : !parameters ? '(' : std::exchange(c_.body, 0) == 'd' ? 'p' : 'q';
    } else {
      const char kind = braceKind(before);
      c_.nest += kind;
      c_.brace = kind == 'o' ? Brace::kObject : kind == 'u' ? Brace::kUnknown : Brace::kBlock;
    }
  }

  // What follows a closing ')', ']' or '}' depends on what it closes: after the ')' of a
  // statement's head or the '}' of a block a statement, and so a regular expression, may start;
  // after an expression's parenthesis, bracket, object literal or function a '/' divides.
  void close(char c) {
    dropWaiting(c_);
    // A closer closes the innermost opener of its kind; any other closer closes nothing.
    const char top = c_.nest.empty() ? 0 : c_.nest.back();
    const bool brace = top != 0 && !isParenthesis(top) && !isBracket(top);
    const bool matches = c == ')' ? isParenthesis(top) : c == ']' ? isBracket(top) : brace;
    const char kind = matches ? top : 0;
    if (matches) c_.nest.pop_back();
    if (kind == 't') {
      c_.js = Js::kTemplate;  // the '}' of a ${...}
    } else if (kind == 'h') {
      c_.brace = Brace::kBlock;
    } else if (c == '}' && (kind == 'b' || kind == 0)) {
      c_.brace = braceAfterOperand(c_);
    } else if (kind == 'p' || kind == 'q') {
      c_.slash = Slash::kDivision;
      c_.brace = kind == 'p' ? Brace::kBlock : Brace::kFunctionBody;
      c_.body = 'F';
    } else if (kind == 'u') {
      c_.slash = Slash::kUnknown;
      c_.brace = Brace::kUnknown;
    } else if (isInHeritage(kind)) {
      c_.slash = Slash::kDivision;
      c_.brace = braceAfterOperand(c_);
      c_.body = kind == 'k' || kind == 'l' ? 'D' : 'E';
    } else {
      c_.slash = Slash::kDivision;
      c_.brace = braceAfterOperand(c_);
    }
  }

  // A ';' ends the statement, and with it a case's or a conditional's wait for its ':'.
  void semicolon() {
    dropWaiting(c_);
    c_.brace = braceAfterOperand(c_);
  }

  // A ':' ends a conditional's middle, a case's expression or a label, or follows a property's
  // name; anything else is not decided by the text.
  // Directly inside an object literal it always follows a property's name.
  void colon(bool label) {
    const char marker = c_.nest.empty() ? 0 : c_.nest.back();
    if (marker == '?' || marker == 'c') c_.nest.pop_back();
    const char open = innermost(c_);
    if (open == 'o') return;  // an expression follows
    // Labels and cases stand where statements do, never inside an expression.
    const bool expression = isParenthesis(open) || isBracket(open) || open == 't';
    if (expression && marker != '?' && marker != 'c') {
      return refuse("':' where an expression goes on");
    }
    if (open == 'u') {
      c_.brace = Brace::kUnknown;
    } else if (marker == 'c' || (marker != '?' && label)) {
      c_.brace = Brace::kBlock;
    } else if (marker != '?') {
      c_.brace = Brace::kUnknown;
    }
  }

  // After a '/' in code: a comment, or what the tokens before it say.
  void slash() {
    const char c = s_[i_];
    if (c == '/' || c == '*') {
      c_.js = c == '/' ? Js::kLineComment : Js::kBlockComment;
      ++i_;
      return;
    }
    // Neither a function's nor a class's head goes on with a division or a regular expression.
    if (c_.body == 'F') return refuseNoBody(1);
    c_.body = 0;
    c_.property = false;
    switch (c_.slash) {
      case Slash::kRegexp:
        c_.js = Js::kRegexp;
        return;
      case Slash::kDivision:
        c_.js = Js::kCode;
        c_.slash = Slash::kRegexp;  // an operand follows
        c_.brace = Brace::kObject;
        return;
      case Slash::kUnknown:
        return refuse("'/' could start a division or a regular expression", 1);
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
    if (s_[i_] == quote) endOperand();
    ++i_;
  }

  void templateText() {
    if (TakeEscape(c_, s_, i_)) return;
    const char c = s_[i_];
    if (c == '`') {
      endOperand();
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
    if (c_.nest.size() >= kMaxNesting) return refuse("template literals nest too deeply");
    c_.nest += 't';
    c_.js = Js::kCode;
    c_.slash = Slash::kRegexp;
    c_.brace = Brace::kObject;
    c_.label = false;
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
      endOperand();
      c_.word = kRegexpFlags;  // letters after it are its flags, never a keyword
    }
    ++i_;
  }

  void lineComment() {
    const text::Rune rune = text::DecodeRune(s_.substr(i_));
    if (isLineTerminator(rune.value)) {
      c_.js = Js::kCode;
      lineTerminator();
    }
    i_ += std::max<std::size_t>(rune.size, 1);
  }

  void blockComment() {
    const char c = s_[i_];
    if (c == '\n' || c == '\r' || isLineSeparatorAt(i_)) lineTerminator();
    if (c_.js == Js::kBlockCommentStar && c == '/') {
      c_.js = Js::kCode;
    } else {
      c_.js = c == '*' ? Js::kBlockCommentStar : Js::kBlockComment;
    }
    ++i_;
  }

  bool isLineSeparatorAt(std::size_t i) const {
    return static_cast<unsigned char>(s_[i]) == 0xE2 &&
           isLineTerminator(text::DecodeRune(s_.substr(i)).value);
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
