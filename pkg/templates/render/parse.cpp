#include "pkg/templates/render/parse.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "pkg/text/text.h"

namespace templates::render {
namespace {

// Deeper nesting than this is refused instead of risking the stack.
constexpr int kMaxNesting = 200;

enum class Tok {
  kText,
  kLeft,
  kRight,
  kSpace,
  kIdentifier,
  kKeyword,
  kField,
  kVariable,
  kDot,
  kString,
  kRawString,
  kChar,
  kNumber,
  kBool,
  kNil,
  kPipe,
  kLeftParen,
  kRightParen,
  kDeclare,
  kAssign,
  kComma,
  kEnd,  // end of the text
};

struct Item {
  Tok tok;
  std::size_t pos;
  std::string_view text;
};

struct Failure {
  std::size_t pos;
  std::string message;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsAlphaNumeric(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         u >= 0x80;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class Lexer {
 public:
  Lexer(std::string_view text, std::string_view left, std::string_view right)
      : s_(text), left_(left), right_(right) {}

  std::expected<std::vector<Item>, Failure> Run() {
    std::size_t pos = 0;
    bool trim_next = false;
    while (true) {
      std::size_t found = s_.find(left_, pos);
      std::size_t text_end = found == std::string_view::npos ? s_.size() : found;
      std::size_t text_start = pos;
      if (trim_next) {
        while (text_start < text_end && IsSpace(s_[text_start])) ++text_start;
      }
      std::size_t after = found == std::string_view::npos ? s_.size() : found + left_.size();
      bool trim_before = found != std::string_view::npos && after + 1 < s_.size() &&
                         s_[after] == '-' && IsSpace(s_[after + 1]);
      if (trim_before) {
        while (text_end > text_start && IsSpace(s_[text_end - 1])) --text_end;
      }
      if (text_end > text_start) Emit(Tok::kText, text_start, text_end);
      if (found == std::string_view::npos) break;
      pos = after + (trim_before ? 2 : 0);
      // A comment is a whole action of its own.
      std::size_t comment_start = pos;
      if (s_.substr(comment_start, 2) == "/*") {
        std::size_t close = s_.find("*/", comment_start + 2);
        if (close == std::string_view::npos) return Fail(found, "unclosed comment");
        pos = close + 2;
        trim_next = false;
        if (pos + 1 < s_.size() && IsSpace(s_[pos]) && s_[pos + 1] == '-' &&
            s_.substr(pos + 2, right_.size()) == right_) {
          trim_next = true;
          pos += 2;
        }
        if (s_.substr(pos, right_.size()) != right_) {
          return Fail(found, "comment ends before closing delimiter");
        }
        pos += right_.size();
        continue;
      }
      items_.push_back({Tok::kLeft, found, s_.substr(found, left_.size())});
      auto end = LexAction(pos, found);
      if (!end) return std::unexpected(end.error());
      pos = end->first;
      trim_next = end->second;
    }
    items_.push_back({Tok::kEnd, s_.size(), {}});
    return std::move(items_);
  }

 private:
  void Emit(Tok tok, std::size_t start, std::size_t end) {
    items_.push_back({tok, start, s_.substr(start, end - start)});
  }
  std::unexpected<Failure> Fail(std::size_t pos, std::string message) {
    return std::unexpected(Failure{pos, std::move(message)});
  }
  bool AtRightTrim(std::size_t i) const {
    return i + 1 < s_.size() && IsSpace(s_[i]) && s_[i + 1] == '-' &&
           s_.substr(i + 2, right_.size()) == right_;
  }

  // Lexes the inside of one action; returns the position after it and whether the action
  // trims the white space that follows.
  std::expected<std::pair<std::size_t, bool>, Failure> LexAction(std::size_t i,
                                                                 std::size_t action_start) {
    int paren_depth = 0;
    while (true) {
      if (i >= s_.size()) return Fail(action_start, "unclosed action");
      bool trim = AtRightTrim(i);
      if (trim || s_.substr(i, right_.size()) == right_) {
        if (paren_depth > 0) return Fail(i, "unclosed left paren");
        std::size_t at = trim ? i + 2 : i;
        items_.push_back({Tok::kRight, at, s_.substr(at, right_.size())});
        return std::pair{at + right_.size(), trim};
      }
      char c = s_[i];
      std::size_t start = i;
      if (IsSpace(c)) {
        while (i < s_.size() && IsSpace(s_[i]) && !AtRightTrim(i)) ++i;
        if (i > start) Emit(Tok::kSpace, start, i);
        continue;
      }
      switch (c) {
        case '=':
          Emit(Tok::kAssign, i, i + 1);
          ++i;
          continue;
        case ':':
          if (i + 1 >= s_.size() || s_[i + 1] != '=') return Fail(i, "expected :=");
          Emit(Tok::kDeclare, i, i + 2);
          i += 2;
          continue;
        case '|':
          Emit(Tok::kPipe, i, i + 1);
          ++i;
          continue;
        case ',':
          Emit(Tok::kComma, i, i + 1);
          ++i;
          continue;
        case '(':
          ++paren_depth;
          Emit(Tok::kLeftParen, i, i + 1);
          ++i;
          continue;
        case ')':
          if (--paren_depth < 0) return Fail(i, "unexpected right paren");
          Emit(Tok::kRightParen, i, i + 1);
          ++i;
          continue;
        case '"': {
          ++i;
          while (i < s_.size() && s_[i] != '"') {
            if (s_[i] == '\n') break;
            if (s_[i] == '\\' && i + 1 < s_.size()) ++i;
            ++i;
          }
          if (i >= s_.size() || s_[i] != '"') return Fail(start, "unterminated quoted string");
          Emit(Tok::kString, start, ++i);
          continue;
        }
        case '`': {
          std::size_t close = s_.find('`', i + 1);
          if (close == std::string_view::npos) return Fail(start, "unterminated raw quoted string");
          i = close + 1;
          Emit(Tok::kRawString, start, i);
          continue;
        }
        case '\'': {
          ++i;
          while (i < s_.size() && s_[i] != '\'' && s_[i] != '\n') {
            if (s_[i] == '\\' && i + 1 < s_.size()) ++i;
            ++i;
          }
          if (i >= s_.size() || s_[i] != '\'')
            return Fail(start, "unterminated character constant");
          Emit(Tok::kChar, start, ++i);
          continue;
        }
        case '$': {
          ++i;
          while (i < s_.size() && IsAlphaNumeric(s_[i])) ++i;
          Emit(Tok::kVariable, start, i);
          continue;
        }
        default:
          break;
      }
      if (c == '.' && !(i + 1 < s_.size() && IsDigit(s_[i + 1]))) {
        ++i;
        if (i < s_.size() && IsAlphaNumeric(s_[i])) {
          while (i < s_.size() && IsAlphaNumeric(s_[i])) ++i;
          Emit(Tok::kField, start, i);
        } else {
          Emit(Tok::kDot, start, i);
        }
        if (auto bad = CheckTermEnd(i)) return std::unexpected(*bad);
        continue;
      }
      if (c == '+' || c == '-' || c == '.' || IsDigit(c)) {
        if (c == '+' || c == '-') ++i;
        while (i < s_.size() &&
               (IsAlphaNumeric(s_[i]) || s_[i] == '.' ||
                ((s_[i] == '+' || s_[i] == '-') && strchr("eEpP", s_[i - 1]) != nullptr))) {
          ++i;
        }
        Emit(Tok::kNumber, start, i);
        continue;
      }
      if (IsAlphaNumeric(c)) {
        while (i < s_.size() && IsAlphaNumeric(s_[i])) ++i;
        std::string_view word = s_.substr(start, i - start);
        static constexpr std::string_view kKeywords[] = {"block",    "break", "continue", "define",
                                                         "else",     "end",   "if",       "range",
                                                         "template", "with"};
        Tok tok = Tok::kIdentifier;
        if (word == "true" || word == "false") {
          tok = Tok::kBool;
        } else if (word == "nil") {
          tok = Tok::kNil;
        } else if (std::find(std::begin(kKeywords), std::end(kKeywords), word) !=
                   std::end(kKeywords)) {
          tok = Tok::kKeyword;
        }
        Emit(tok, start, i);
        if (auto bad = CheckTermEnd(i)) return std::unexpected(*bad);
        continue;
      }
      return Fail(i, std::string("unrecognized character in action: '") + c + "'");
    }
  }

  // A word must be followed by a separator; "x.y" is accepted as a field of a call's result
  // only after a parenthesis, which the lexer sees as a separate item anyway.
  std::optional<Failure> CheckTermEnd(std::size_t i) const {
    if (i >= s_.size()) return std::nullopt;
    char c = s_[i];
    if (IsSpace(c) || c == '.' || c == ',' || c == '|' || c == ':' || c == ')' || c == '(' ||
        c == '=' || s_.substr(i, right_.size()) == right_) {
      return std::nullopt;
    }
    return Failure{i, std::string("bad character '") + c + "' after word"};
  }

  std::string_view s_;
  std::string_view left_;
  std::string_view right_;
  std::vector<Item> items_;
};

std::string Describe(const Item& item) {
  switch (item.tok) {
    case Tok::kEnd:
      return "EOF";
    case Tok::kRight:
      return "right delimiter";
    case Tok::kLeft:
      return "left delimiter";
    case Tok::kSpace:
      return "space";
    case Tok::kKeyword:
      return "<" + std::string(item.text) + ">";
    default:
      return "\"" + std::string(item.text) + "\"";
  }
}

std::optional<std::string> Unquote(std::string_view quoted) {
  if (quoted.size() < 2) return std::nullopt;
  char quote = quoted.front();
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  if (quote == '`') return std::string(body);
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= body.size()) return std::nullopt;
    char e = body[i];
    auto hex = [&](int digits) -> std::optional<std::uint32_t> {
      std::uint32_t value = 0;
      for (int k = 1; k <= digits; ++k) {
        if (i + k >= body.size()) return std::nullopt;
        char h = body[i + k];
        int d = IsDigit(h)               ? h - '0'
                : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                         : -1;
        if (d < 0) return std::nullopt;
        value = value * 16 + d;
      }
      i += digits;
      return value;
    };
    auto append_rune = [&](std::uint32_t r) { return text::AppendRune(out, r); };
    switch (e) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
        out += '\\';
        break;
      case '\'':
      case '"':
        if (e != quote) return std::nullopt;
        out += e;
        break;
      case 'x': {
        auto v = hex(2);
        if (!v) return std::nullopt;
        out += static_cast<char>(*v);
        break;
      }
      case 'u':
      case 'U': {
        auto v = hex(e == 'u' ? 4 : 8);
        if (!v || !append_rune(*v)) return std::nullopt;
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          if (i + 2 >= body.size()) return std::nullopt;
          int value = 0;
          for (int k = 0; k < 3; ++k) {
            char o = body[i + k];
            if (o < '0' || o > '7') return std::nullopt;
            value = value * 8 + (o - '0');
          }
          if (value > 255) return std::nullopt;
          out += static_cast<char>(value);
          i += 2;
          break;
        }
        return std::nullopt;
    }
  }
  return out;
}

std::optional<nlohmann::json> ParseNumber(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != '_') digits += c;
  }
  std::string_view s = digits;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) {
    base = 8;
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    base = 2;
  }
  std::string_view body = base == 10 ? s : s.substr(2);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value, base);
  if (error == std::errc() && end == body.data() + body.size()) {
    if (!negative) {
      if (value <= static_cast<std::uint64_t>(INT64_MAX)) {
        return nlohmann::json(static_cast<std::int64_t>(value));
      }
      return nlohmann::json(value);
    }
    if (value <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      return nlohmann::json(static_cast<std::int64_t>(0 - value));
    }
    return std::nullopt;
  }
  if (base != 10) return std::nullopt;
  double d = 0;
  auto [fend, ferror] = std::from_chars(body.data(), body.data() + body.size(), d);
  if (ferror != std::errc() || fend != body.data() + body.size()) return std::nullopt;
  return nlohmann::json(negative ? -d : d);
}

class Parser {
 public:
  Parser(std::string_view name, std::vector<Item> items, const ParseOptions& options)
      : name_(name), items_(std::move(items)), options_(options) {}

  std::expected<std::vector<Tree>, Failure> Run() {
    Tree top;
    top.name = std::string(name_);
    top.root.kind = NodeKind::kList;
    vars_ = {"$"};
    while (true) {
      const Item& item = Peek();
      if (item.tok == Tok::kEnd) break;
      if (item.tok == Tok::kLeft) {
        std::size_t save = index_;
        Next();
        if (PeekNonSpace().tok == Tok::kKeyword && PeekNonSpace().text == "define") {
          NextNonSpace();
          if (auto r = Definition(); !r) return std::unexpected(r.error());
          continue;
        }
        index_ = save;
      }
      auto node = TextOrAction();
      if (!node) return std::unexpected(node.error());
      if (node->kind == NodeKind::kList) {  // an else or end marker at the top level
        return Fail(node->pos, "unexpected {{" + node->text + "}}");
      }
      top.root.children.push_back(std::move(*node));
    }
    if (auto r = Add(std::move(top)); !r) return std::unexpected(r.error());
    return std::move(trees_);
  }

 private:
  using Result = std::expected<Node, Failure>;

  const Item& Peek() const { return items_[index_]; }
  const Item& Next() {
    const Item& item = items_[index_];
    if (item.tok != Tok::kEnd) ++index_;
    return item;
  }
  const Item& PeekNonSpace() {
    std::size_t save = index_;
    const Item& item = NextNonSpace();
    index_ = save;
    return item;
  }
  const Item& NextNonSpace() {
    while (Peek().tok == Tok::kSpace) Next();
    return Next();
  }
  std::unexpected<Failure> Fail(std::size_t pos, std::string message) const {
    return std::unexpected(Failure{pos, std::move(message)});
  }
  std::unexpected<Failure> Unexpected(const Item& item, std::string_view context) const {
    return Fail(item.pos, "unexpected " + Describe(item) + " in " + std::string(context));
  }

  std::expected<void, Failure> Add(Tree tree) {
    for (auto& existing : trees_) {
      if (existing.name != tree.name) continue;
      if (IsEmptyTree(existing.root)) {
        existing = std::move(tree);
      } else if (!IsEmptyTree(tree.root)) {
        return Fail(tree.root.pos,
                    "template: multiple definition of template \"" + tree.name + "\"");
      }
      return {};
    }
    trees_.push_back(std::move(tree));
    return {};
  }

  // {{define "name"}} body {{end}}, after the keyword.
  std::expected<void, Failure> Definition() {
    auto name = TemplateName("define clause");
    if (!name) return std::unexpected(name.error());
    if (const Item& close = NextNonSpace(); close.tok != Tok::kRight) {
      return Unexpected(close, "define clause");
    }
    return Body(name->first, name->second, "define");
  }

  // The body of a define or block, up to its end, parsed as a template of its own.
  std::expected<void, Failure> Body(const std::string& name, std::size_t pos,
                                    std::string_view context) {
    auto saved_vars = std::exchange(vars_, {"$"});
    int saved_range = std::exchange(range_depth_, 0);
    Tree tree;
    tree.name = name;
    tree.root.pos = pos;
    auto end = ItemList(tree.root);
    if (!end) return std::unexpected(end.error());
    if (end->text != "end") return Fail(end->pos, "unexpected {{else}} in " + std::string(context));
    vars_ = std::move(saved_vars);
    range_depth_ = saved_range;
    return Add(std::move(tree));
  }

  // Statements up to an {{else}} or {{end}}, which is returned as a marker node of kind kList
  // whose text names it.
  Result ItemList(Node& list) {
    list.kind = NodeKind::kList;
    while (true) {
      if (Peek().tok == Tok::kEnd) return Fail(Peek().pos, "unexpected EOF");
      auto node = TextOrAction();
      if (!node) return node;
      if (node->kind == NodeKind::kList) return node;
      list.children.push_back(std::move(*node));
    }
  }

  Result TextOrAction() {
    const Item& item = Next();
    if (item.tok == Tok::kText) {
      Node node;
      node.kind = NodeKind::kText;
      node.pos = item.pos;
      node.text = std::string(item.text);
      return node;
    }
    if (item.tok != Tok::kLeft) return Unexpected(item, "input");
    if (++depth_ > kMaxNesting) return Fail(item.pos, "max nesting depth exceeded");
    auto node = Action();
    --depth_;
    return node;
  }

  Result Action() {
    std::size_t start = index_;
    const Item& item = NextNonSpace();
    if (item.tok == Tok::kKeyword) {
      std::string_view word = item.text;
      if (word == "if") return Control(NodeKind::kIf, item.pos, "if");
      if (word == "with") return Control(NodeKind::kWith, item.pos, "with");
      if (word == "range") return Control(NodeKind::kRange, item.pos, "range");
      if (word == "template") return TemplateCall(item.pos);
      if (word == "block") return Block(item.pos);
      if (word == "else" || word == "end") {
        Node marker;
        marker.kind = NodeKind::kList;
        marker.pos = item.pos;
        marker.text = std::string(word);
        if (word == "else") {
          const Item& next = PeekNonSpace();
          if (next.tok == Tok::kKeyword && (next.text == "if" || next.text == "with")) {
            marker.text = "else " + std::string(next.text);
            NextNonSpace();
            return marker;
          }
        }
        if (const Item& close = NextNonSpace(); close.tok != Tok::kRight) {
          return Unexpected(close, word);
        }
        return marker;
      }
      if (word == "break" || word == "continue") {
        if (range_depth_ == 0)
          return Fail(item.pos, "{{" + std::string(word) + "}} outside {{range}}");
        if (const Item& close = NextNonSpace(); close.tok != Tok::kRight) {
          return Unexpected(close, word);
        }
        Node node;
        node.kind = word == "break" ? NodeKind::kBreak : NodeKind::kContinue;
        node.pos = item.pos;
        return node;
      }
      if (word == "define") return Fail(item.pos, "unexpected <define> inside a template");
    }
    index_ = start;
    Node action;
    action.kind = NodeKind::kAction;
    action.pos = item.pos;
    auto pipe = Pipeline("command", Tok::kRight, true);
    if (!pipe) return pipe;
    action.pipe = std::make_unique<Node>(std::move(*pipe));
    return action;
  }

  Result Control(NodeKind kind, std::size_t pos, std::string_view context) {
    std::size_t vars_mark = vars_.size();
    Node node;
    node.kind = kind;
    node.pos = pos;
    auto pipe = Pipeline(context, Tok::kRight, true);
    if (!pipe) return pipe;
    node.pipe = std::make_unique<Node>(std::move(*pipe));
    node.list = std::make_unique<Node>();
    node.list->pos = pos;
    if (kind == NodeKind::kRange) ++range_depth_;
    auto next = ItemList(*node.list);
    if (kind == NodeKind::kRange) --range_depth_;
    if (!next) return next;
    if (next->text != "end") {
      node.else_list = std::make_unique<Node>();
      node.else_list->pos = next->pos;
      std::string chained = next->text == "else if"     ? "if"
                            : next->text == "else with" ? "with"
                                                        : "";
      if (!chained.empty()) {
        if ((chained == "if" && kind != NodeKind::kIf) ||
            (chained == "with" && kind != NodeKind::kWith)) {
          return Fail(next->pos, "unexpected {{else " + chained + "}} in " + std::string(context));
        }
        if (++depth_ > kMaxNesting) return Fail(next->pos, "max nesting depth exceeded");
        auto nested = Control(kind, next->pos, context);
        --depth_;
        if (!nested) return nested;
        node.else_list->kind = NodeKind::kList;
        node.else_list->children.push_back(std::move(*nested));
      } else {
        auto end = ItemList(*node.else_list);
        if (!end) return end;
        if (end->text != "end") return Fail(end->pos, "expected end; found {{" + end->text + "}}");
      }
    }
    vars_.resize(vars_mark);
    return node;
  }

  // The quoted name after template, block or define.
  std::expected<std::pair<std::string, std::size_t>, Failure> TemplateName(
      std::string_view context) {
    const Item& name_item = NextNonSpace();
    if (name_item.tok != Tok::kString && name_item.tok != Tok::kRawString) {
      return Unexpected(name_item, context);
    }
    auto name = Unquote(name_item.text);
    if (!name) return Fail(name_item.pos, "invalid syntax in template name");
    return std::pair{std::move(*name), name_item.pos};
  }

  Result TemplateCall(std::size_t pos) {
    auto name = TemplateName("template clause");
    if (!name) return std::unexpected(name.error());
    Node node;
    node.kind = NodeKind::kTemplate;
    node.pos = pos;
    node.text = name->first;
    if (PeekNonSpace().tok != Tok::kRight) {
      auto pipe = Pipeline("template clause", Tok::kRight, false);
      if (!pipe) return pipe;
      node.pipe = std::make_unique<Node>(std::move(*pipe));
    } else {
      NextNonSpace();
    }
    return node;
  }

  Result Block(std::size_t pos) {
    auto name = TemplateName("block clause");
    if (!name) return std::unexpected(name.error());
    auto pipe = Pipeline("block clause", Tok::kRight, false);
    if (!pipe) return pipe;
    if (auto r = Body(name->first, name->second, "block"); !r) return std::unexpected(r.error());
    Node node;
    node.kind = NodeKind::kTemplate;
    node.pos = pos;
    node.text = name->first;
    node.pipe = std::make_unique<Node>(std::move(*pipe));
    return node;
  }

  Result Pipeline(std::string_view context, Tok end, bool allow_declarations) {
    Node pipe;
    pipe.kind = NodeKind::kPipe;
    pipe.pos = PeekNonSpace().pos;
    if (allow_declarations && PeekNonSpace().tok == Tok::kVariable) {
      std::size_t save = index_;
      const Item& variable = NextNonSpace();
      const Item& next = NextNonSpace();
      if (next.tok == Tok::kDeclare || next.tok == Tok::kAssign) {
        pipe.is_assign = next.tok == Tok::kAssign;
        pipe.names.emplace_back(variable.text);
      } else if (next.tok == Tok::kComma && context == "range") {
        const Item& second = NextNonSpace();
        const Item& declare = NextNonSpace();
        if (second.tok != Tok::kVariable ||
            (declare.tok != Tok::kDeclare && declare.tok != Tok::kAssign)) {
          return Fail(second.pos, "range can only initialize variables");
        }
        pipe.is_assign = declare.tok == Tok::kAssign;
        pipe.names.emplace_back(variable.text);
        pipe.names.emplace_back(second.text);
      } else {
        index_ = save;
      }
      for (const auto& name : pipe.names) {
        if (pipe.is_assign) {
          if (std::find(vars_.begin(), vars_.end(), name) == vars_.end()) {
            return Fail(variable.pos, "undefined variable \"" + name + "\"");
          }
        } else {
          pending_vars_.push_back(name);
        }
      }
    }
    while (true) {
      const Item& item = NextNonSpace();
      if (item.tok == end) {
        if (pipe.children.empty())
          return Fail(item.pos, "missing value for " + std::string(context));
        break;
      }
      switch (item.tok) {
        case Tok::kBool:
        case Tok::kChar:
        case Tok::kDot:
        case Tok::kField:
        case Tok::kIdentifier:
        case Tok::kNumber:
        case Tok::kNil:
        case Tok::kRawString:
        case Tok::kString:
        case Tok::kVariable:
        case Tok::kLeftParen: {
          --index_;
          auto command = Command();
          if (!command) return command;
          pipe.children.push_back(std::move(*command));
          break;
        }
        default:
          return Unexpected(item, context);
      }
    }
    // Declared variables come into scope after their pipeline.
    for (auto& name : pending_vars_) vars_.push_back(std::move(name));
    pending_vars_.clear();
    for (std::size_t i = 1; i < pipe.children.size(); ++i) {
      const Node& first = pipe.children[i].children.front();
      if (first.kind == NodeKind::kConstant || first.kind == NodeKind::kNil ||
          first.kind == NodeKind::kDot) {
        return Fail(first.pos, "non executable command in pipeline stage " + std::to_string(i + 1));
      }
    }
    return pipe;
  }

  Result Command() {
    Node command;
    command.kind = NodeKind::kCommand;
    command.pos = PeekNonSpace().pos;
    while (true) {
      PeekNonSpace();
      while (Peek().tok == Tok::kSpace) Next();
      auto operand = Operand();
      if (!operand) return std::unexpected(operand.error());
      if (*operand) command.children.push_back(std::move(**operand));
      const Item& item = Next();
      if (item.tok == Tok::kSpace) continue;
      if (item.tok == Tok::kRight || item.tok == Tok::kRightParen) {
        --index_;
      } else if (item.tok != Tok::kPipe) {
        return Unexpected(item, "operand");
      }
      break;
    }
    if (command.children.empty()) return Fail(command.pos, "empty command");
    return command;
  }

  std::expected<std::optional<Node>, Failure> Operand() {
    auto term = Term();
    if (!term) return term;
    if (!*term || Peek().tok != Tok::kField) return term;
    Node node = std::move(**term);
    std::vector<std::string> fields;
    std::size_t pos = Peek().pos;
    while (Peek().tok == Tok::kField) fields.emplace_back(Next().text.substr(1));
    switch (node.kind) {
      case NodeKind::kField:
      case NodeKind::kVariable:
        node.names.insert(node.names.end(), fields.begin(), fields.end());
        return node;
      case NodeKind::kConstant:
      case NodeKind::kNil:
      case NodeKind::kDot:
        return Fail(pos, "unexpected . after term");
      default: {
        Node chain;
        chain.kind = NodeKind::kChain;
        chain.pos = node.pos;
        chain.names = std::move(fields);
        chain.pipe = std::make_unique<Node>(std::move(node));
        return chain;
      }
    }
  }

  std::expected<std::optional<Node>, Failure> Term() {
    const Item& item = NextNonSpace();
    Node node;
    node.pos = item.pos;
    switch (item.tok) {
      case Tok::kIdentifier:
        if (options_.functions == nullptr ||
            !options_.functions->contains(std::string(item.text))) {
          return Fail(item.pos, "function \"" + std::string(item.text) + "\" not defined");
        }
        node.kind = NodeKind::kIdentifier;
        node.text = std::string(item.text);
        return node;
      case Tok::kDot:
        node.kind = NodeKind::kDot;
        return node;
      case Tok::kNil:
        node.kind = NodeKind::kNil;
        return node;
      case Tok::kVariable: {
        std::string name(item.text);
        if (std::find(vars_.begin(), vars_.end(), name) == vars_.end()) {
          return Fail(item.pos, "undefined variable \"" + name + "\"");
        }
        node.kind = NodeKind::kVariable;
        node.names.push_back(std::move(name));
        return node;
      }
      case Tok::kField:
        node.kind = NodeKind::kField;
        node.names.emplace_back(item.text.substr(1));
        return node;
      case Tok::kBool:
        node.kind = NodeKind::kConstant;
        node.constant = item.text == "true";
        return node;
      case Tok::kNumber: {
        auto number = ParseNumber(item.text);
        if (!number) return Fail(item.pos, "bad number syntax: \"" + std::string(item.text) + "\"");
        node.kind = NodeKind::kConstant;
        node.constant = std::move(*number);
        return node;
      }
      case Tok::kChar: {
        auto text = Unquote(item.text);
        if (!text || text->empty()) return Fail(item.pos, "malformed character constant");
        // The character's code point.
        const text::Rune rune = text::DecodeRune(*text);
        if (text->size() != rune.size) return Fail(item.pos, "malformed character constant");
        node.kind = NodeKind::kConstant;
        node.constant = static_cast<std::int64_t>(rune.value);
        return node;
      }
      case Tok::kString:
      case Tok::kRawString: {
        auto text = Unquote(item.text);
        if (!text) return Fail(item.pos, "invalid syntax in string " + std::string(item.text));
        node.kind = NodeKind::kConstant;
        node.constant = std::move(*text);
        return node;
      }
      case Tok::kLeftParen: {
        if (++depth_ > kMaxNesting) return Fail(item.pos, "max nesting depth exceeded");
        auto pipe = Pipeline("parenthesized pipeline", Tok::kRightParen, false);
        --depth_;
        if (!pipe) return std::unexpected(pipe.error());
        return std::move(*pipe);
      }
      default:
        --index_;
        return std::nullopt;
    }
  }

  std::string_view name_;
  std::vector<Item> items_;
  const ParseOptions& options_;
  std::size_t index_ = 0;
  std::vector<std::string> vars_;
  std::vector<std::string> pending_vars_;
  int range_depth_ = 0;
  int depth_ = 0;
  std::vector<Tree> trees_;
};

}  // namespace

std::string Location(std::string_view name, std::string_view source, std::size_t pos) {
  pos = std::min(pos, source.size());
  std::size_t line = 1 + std::count(source.begin(), source.begin() + pos, '\n');
  std::size_t line_start = source.rfind('\n', pos == 0 ? 0 : pos - 1);
  line_start = (line_start == std::string_view::npos || pos == 0) ? 0 : line_start + 1;
  if (pos > 0 && source[pos - 1] == '\n') line_start = pos;
  // Columns count characters, not bytes.
  std::size_t column = 1;
  for (std::size_t i = line_start; i < pos; ++i) {
    if ((static_cast<unsigned char>(source[i]) & 0xC0) != 0x80) ++column;
  }
  return std::string(name) + ":" + std::to_string(line) + ":" + std::to_string(column);
}

bool IsEmptyTree(const Node& node) {
  switch (node.kind) {
    case NodeKind::kList:
      return std::all_of(node.children.begin(), node.children.end(),
                         [](const Node& child) { return IsEmptyTree(child); });
    case NodeKind::kText:
      return std::all_of(node.text.begin(), node.text.end(), IsSpace);
    default:
      return false;
  }
}

std::expected<std::vector<Tree>, std::string> Parse(std::string_view name, std::string_view text,
                                                    const ParseOptions& options) {
  auto source = std::make_shared<const std::string>(text);
  auto fail = [&](const Failure& failure) {
    return std::unexpected("template: " + Location(name, *source, failure.pos) + ": " +
                           failure.message);
  };
  if (options.left.empty() || options.right.empty()) {
    return std::unexpected("template: " + std::string(name) + ": empty delimiter");
  }
  if (auto bad = text::FindInvalidUtf8(*source)) return fail({*bad, "invalid UTF-8 encoding"});
  Lexer lexer(*source, options.left, options.right);
  auto items = lexer.Run();
  if (!items) return fail(items.error());
  Parser parser(name, std::move(*items), options);
  auto trees = parser.Run();
  if (!trees) return fail(trees.error());
  for (auto& tree : *trees) {
    tree.parse_name = std::string(name);
    tree.source = source;
  }
  return std::move(*trees);
}

}  // namespace templates::render
