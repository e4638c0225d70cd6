/*
 * Turns a template's source text into trees of nodes, one for the text itself and further ones for
 * the defines and blocks in it. Parse copies the text, has it cut into items and hands them to a
 * recursive-descent parser, which moves through them with a single cursor and steps back only over
 * items it has looked ahead at. Statements are collected until an else or end marker comes back in
 * place of one; the pipelines inside actions break down into commands, operands and terms. The
 * first failure ends the parse and carries a byte offset up to Parse, which turns it into a line
 * and column.
 */
#include "pkg/templates/render/parse_internal.h"

#include "pkg/templates/render/lex_internal.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "pkg/templates/render/value_internal.h"
#include "pkg/text/text.h"

namespace templates::render {
namespace {

// Deeper nesting than this is refused instead of risking the stack.
constexpr int kMaxNesting = 200;

// One Parser serves one Run: the trees are moved out at the end, and a failure leaves scopes and
// counters as they stood at that point. References to items stay valid throughout because items_
// does not change after construction.
class Parser {
 public:
  // The items must end with a Tok::kEnd item, which Next relies on to stop. Neither the name nor
  // the options are copied, and the items' texts are views, so the name, the options and the
  // source text must outlive the parser.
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
        // A define is accepted only here, at the top level, since Action refuses the keyword. It
        // adds a tree of its own and leaves no node in the top tree. Any other action rewinds to
        // its left delimiter, because TextOrAction expects to read that item itself.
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
    // The top tree is added after the trees of its defines and blocks. If one of those has the
    // same name and the text around it is only white space, Add keeps the definition and drops the
    // top tree.
    if (auto r = Add(std::move(top)); !r) return std::unexpected(r.error());
    return std::move(trees_);
  }

 private:
  using Result = std::expected<Node, Failure>;

  const Item& Peek() const { return items_[index_]; }
  // Does not move past the final kEnd item, so reading on at the end of the text returns kEnd
  // again and index_ stays within items_.
  const Item& Next() {
    const Item& item = items_[index_];
    if (item.tok != Tok::kEnd) ++index_;
    return item;
  }
  // Restores the cursor to where it was, before any spaces, so a plain Peek or Next afterwards may
  // still return a kSpace item.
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

  // Keeps one tree per name. A tree with content replaces an empty one, an empty tree never
  // displaces one with content, and two trees with content under the same name are a failure,
  // reported at the later one's position.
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
    // The body is a separate template, so it sees none of the variables around it, only "$", and a
    // break in it cannot leave a range outside it. A block inside a range is where this matters.
    // Both are put back once the body's end is reached; on a failure they are not, as the whole
    // parse stops there.
    auto savedVars = std::exchange(vars_, {"$"});
    int savedRange = std::exchange(rangeDepth_, 0);
    Tree tree;
    tree.name = name;
    tree.root.pos = pos;
    auto end = ItemList(tree.root);
    if (!end) return std::unexpected(end.error());
    if (end->text != "end") return Fail(end->pos, "unexpected {{else}} in " + std::string(context));
    vars_ = std::move(savedVars);
    rangeDepth_ = savedRange;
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
      // No statement is ever a kList node, so this kind can only be the marker that closes the
      // list. It goes to the caller, which decides whether an else is allowed there, and is not
      // stored.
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
    // The limit bounds recursion, so parentheses and else-if chains draw on the same counter. An
    // {{end}} passes through here as well and takes a level: 199 nested ifs with empty bodies
    // parse, while a 200th fails at its own {{end}}, which would be level 201.
    if (++depth_ > kMaxNesting) return Fail(item.pos, "max nesting depth exceeded");
    auto node = Action();
    --depth_;
    return node;
  }

  Result Action() {
    // Remembers the item after the left delimiter. When no keyword claims the action, the cursor
    // returns here and the whole content is read as a pipeline.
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
          // For "else if" and "else with" the marker is returned with the cursor just before the
          // condition, the right delimiter still unread. Control then parses that condition as if
          // a new if or with had begun.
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
        // Preparing a tree throws on a break or continue with no range around it, so such an
        // action must be refused here.
        if (rangeDepth_ == 0)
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
    std::size_t varsMark = vars_.size();
    Node node;
    node.kind = kind;
    node.pos = pos;
    auto pipe = Pipeline(context, Tok::kRight, true);
    if (!pipe) return pipe;
    node.pipe = std::make_unique<Node>(std::move(*pipe));
    node.list = std::make_unique<Node>();
    node.list->pos = pos;
    // Raised only around the body: a break in the range's {{else}} belongs to an enclosing range,
    // or is refused if there is none.
    if (kind == NodeKind::kRange) ++rangeDepth_;
    auto next = ItemList(*node.list);
    if (kind == NodeKind::kRange) --rangeDepth_;
    if (!next) return next;
    if (next->text != "end") {
      node.elseList = std::make_unique<Node>();
      node.elseList->pos = next->pos;
      std::string chained = next->text == "else if"     ? "if"
                            : next->text == "else with" ? "with"
                                                        : "";
      if (!chained.empty()) {
        // A chain must keep to its own kind: if takes only "else if", with takes only "else with",
        // and range takes neither.
        if ((chained == "if" && kind != NodeKind::kIf) ||
            (chained == "with" && kind != NodeKind::kWith)) {
          return Fail(next->pos, "unexpected {{else " + chained + "}} in " + std::string(context));
        }
        if (++depth_ > kMaxNesting) return Fail(next->pos, "max nesting depth exceeded");
        // The nested control structure reads the rest of the chain, including the single {{end}}
        // that closes all of it, so this level must not look for an end of its own. {{if
        // .A}}x{{else if .B}}y{{end}} becomes an if whose else list holds one node, the if on .B.
        auto nested = Control(kind, next->pos, context);
        --depth_;
        if (!nested) return nested;
        node.elseList->kind = NodeKind::kList;
        node.elseList->children.push_back(std::move(*nested));
      } else {
        auto end = ItemList(*node.elseList);
        if (!end) return end;
        if (end->text != "end") return Fail(end->pos, "expected end; found {{" + end->text + "}}");
      }
    }
    // Drops the variables declared in the pipeline and the branches. Names are only appended to
    // vars_, so cutting it back to its earlier length restores the outer scope, even where an
    // inner variable reused an outer name.
    vars_.resize(varsMark);
    return node;
  }

  // The quoted name after template, block or define.
  std::expected<std::pair<std::string, std::size_t>, Failure> TemplateName(
      std::string_view context) {
    const Item& nameItem = NextNonSpace();
    if (nameItem.tok != Tok::kString && nameItem.tok != Tok::kRawString) {
      return Unexpected(nameItem, context);
    }
    auto name = Unquote(nameItem.text);
    if (!name) return Fail(nameItem.pos, "invalid syntax in template name");
    return std::pair{std::move(*name), nameItem.pos};
  }

  Result TemplateCall(std::size_t pos) {
    auto name = TemplateName("template clause");
    if (!name) return std::unexpected(name.error());
    Node node;
    node.kind = NodeKind::kTemplate;
    node.pos = pos;
    node.text = name->first;
    // Without an argument the node's pipe stays null, and the right delimiter has to be consumed
    // here, since no Pipeline call does it.
    if (PeekNonSpace().tok != Tok::kRight) {
      auto pipe = Pipeline("template clause", Tok::kRight, true);
      if (!pipe) return pipe;
      node.pipe = std::make_unique<Node>(std::move(*pipe));
    } else {
      NextNonSpace();
    }
    return node;
  }

  // A block is a define and a call in one: its body is added as a tree under the name, and a
  // kTemplate node takes its place. The argument is parsed before the body because it belongs to
  // the surrounding scope, whose variables Body hides.
  Result Block(std::size_t pos) {
    auto name = TemplateName("block clause");
    if (!name) return std::unexpected(name.error());
    auto pipe = Pipeline("block clause", Tok::kRight, true);
    if (!pipe) return pipe;
    if (auto r = Body(name->first, name->second, "block"); !r) return std::unexpected(r.error());
    Node node;
    node.kind = NodeKind::kTemplate;
    node.pos = pos;
    node.text = name->first;
    node.pipe = std::make_unique<Node>(std::move(*pipe));
    return node;
  }

  // Reads up to and including the `end` item, so callers continue right after the closing
  // delimiter or parenthesis. Parenthesized pipelines pass allowDeclarations as false.
  Result Pipeline(std::string_view context, Tok end, bool allowDeclarations) {
    Node pipe;
    pipe.kind = NodeKind::kPipe;
    pipe.pos = PeekNonSpace().pos;
    if (allowDeclarations && PeekNonSpace().tok == Tok::kVariable) {
      if (auto r = Declarations(pipe, context); !r) return std::unexpected(r.error());
    }
    if (auto r = Commands(pipe, context, end); !r) return std::unexpected(r.error());
    // Declared variables come into scope after their pipeline.
    for (auto& name : pendingVars_) vars_.push_back(std::move(name));
    pendingVars_.clear();
    // The first stage may be a plain value, but a later one has to accept the value piped into it,
    // which a constant, nil or dot cannot do: {{.A | 12}} fails at stage 2. Taking front() relies
    // on Command never returning an empty command.
    for (std::size_t i = 1; i < pipe.children.size(); ++i) {
      const Node& first = pipe.children[i].children.front();
      if (first.kind == NodeKind::kConstant || first.kind == NodeKind::kNil ||
          first.kind == NodeKind::kDot) {
        return Fail(first.pos, "non executable command in pipeline stage " + std::to_string(i + 1));
      }
    }
    return pipe;
  }

  // "$x :=", "$x =" and, in a range, "$k, $v :=" at the start of a pipeline.
  std::expected<void, Failure> Declarations(Node& pipe, std::string_view context) {
    // A leading variable may turn out to be an ordinary operand, as in {{$x}}. The cursor then
    // goes back, no names are recorded, and Commands reads the variable again. A comma outside
    // range takes the same way and is refused there.
    std::size_t save = index_;
    const Item& variable = NextNonSpace();
    const Item& next = NextNonSpace();
    if (next.tok == Tok::kDeclare || next.tok == Tok::kAssign) {
      pipe.isAssign = next.tok == Tok::kAssign;
      pipe.names.emplace_back(variable.text);
    } else if (next.tok == Tok::kComma && context == "range") {
      const Item& second = NextNonSpace();
      const Item& declare = NextNonSpace();
      if (second.tok != Tok::kVariable ||
          (declare.tok != Tok::kDeclare && declare.tok != Tok::kAssign)) {
        return Fail(second.pos, "range can only initialize variables");
      }
      pipe.isAssign = declare.tok == Tok::kAssign;
      pipe.names.emplace_back(variable.text);
      pipe.names.emplace_back(second.text);
    } else {
      index_ = save;
    }
    for (const auto& name : pipe.names) {
      if (!pipe.isAssign) {
        // Held back from vars_ while the commands are still to be read. An assignment adds
        // nothing, but its variable must already be in scope.
        pendingVars_.push_back(name);
      } else if (std::find(vars_.begin(), vars_.end(), name) == vars_.end()) {
        return Fail(variable.pos, "undefined variable \"" + name + "\"");
      }
    }
    return {};
  }

  // The commands of a pipeline up to `end`.
  std::expected<void, Failure> Commands(Node& pipe, std::string_view context, Tok end) {
    while (true) {
      const Item& item = NextNonSpace();
      if (item.tok == end) {
        if (pipe.children.empty())
          return Fail(item.pos, "missing value for " + std::string(context));
        return {};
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
          // The item was read only to see that a command can start with it; Command needs to read
          // it again.
          --index_;
          auto command = Command();
          if (!command) return std::unexpected(command.error());
          pipe.children.push_back(std::move(*command));
          break;
        }
        default:
          return Unexpected(item, context);
      }
    }
  }

  // Operands are separated by spaces, and one that directly follows another, as in f"x", is an
  // error. A pipe is consumed, while a closing delimiter or parenthesis is left for Commands to
  // compare with the end it expects.
  Result Command() {
    Node command;
    command.kind = NodeKind::kCommand;
    command.pos = PeekNonSpace().pos;
    while (true) {
      PeekNonSpace();
      while (Peek().tok == Tok::kSpace) Next();
      auto operand = Operand();
      if (!operand) return std::unexpected(operand.error());
      // An operand may be absent: after the space in "{{.A }}" the loop comes round again, Term
      // finds the right delimiter and yields nothing, and the item read next ends the command.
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
    // Peek does not skip spaces, so only fields attached to the term are joined to it: ".A.B" is
    // one operand with two names, ".A .B" is two operands.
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
      // Function names and parenthesized pipelines have no field list of their own to extend, so
      // they are wrapped: (f .X).A.B becomes a kChain node with the names A and B and the pipeline
      // as its operand.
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
        // With no set of functions given, every function name is an error.
        if (options_.functions == nullptr ||
            !options_.functions->contains(std::string(item.text))) {
          return Fail(item.pos, "function \"" + std::string(item.text) + "\" not defined");
        }
        node.kind = NodeKind::kIdentifier;
        node.text = std::string(item.text);
        node.builtin = FindBuiltin(node.text);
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
      case Tok::kNumber:
      case Tok::kChar:
      case Tok::kString:
      case Tok::kRawString:
        return Constant(item);
      case Tok::kLeftParen: {
        if (++depth_ > kMaxNesting) return Fail(item.pos, "max nesting depth exceeded");
        auto pipe = Pipeline("parenthesized pipeline", Tok::kRightParen, false);
        --depth_;
        if (!pipe) return std::unexpected(pipe.error());
        return std::move(*pipe);
      }
      default:
        // Not the start of a term. The item is put back so that Command can judge whether it ends
        // the command or is out of place.
        --index_;
        return std::nullopt;
    }
  }

  // A boolean, number, character or text literal.
  std::expected<std::optional<Node>, Failure> Constant(const Item& item) {
    Node node;
    node.pos = item.pos;
    node.kind = NodeKind::kConstant;
    if (item.tok == Tok::kBool) {
      node.constant = item.text == "true";
    } else if (item.tok == Tok::kNumber) {
      auto number = ParseNumber(item.text);
      if (!number) return Fail(item.pos, "bad number syntax: \"" + std::string(item.text) + "\"");
      node.constant = std::move(*number);
    } else if (item.tok == Tok::kChar) {
      auto code = CharValue(item.text);
      if (!code) return Fail(item.pos, "malformed character constant");
      // A character is stored as its integer code, so 'a' becomes the number 97 and not a text.
      node.constant = *code;
    } else {
      auto text = Unquote(item.text);
      if (!text) return Fail(item.pos, "invalid syntax in string " + std::string(item.text));
      node.constant = std::move(*text);
    }
    return node;
  }

  std::string_view name_;
  std::vector<Item> items_;
  const ParseOptions& options_;
  std::size_t index_ = 0;
  // The names in scope, "$" first and inner declarations last. A name can occur more than once;
  // lookups only ask whether it is there.
  std::vector<std::string> vars_;
  std::vector<std::string> pendingVars_;
  int rangeDepth_ = 0;
  // Levels of actions, parentheses and else-if links currently open.
  int depth_ = 0;
  std::vector<Tree> trees_;
};

}  // namespace

// An offset past the end is treated as the end. In "ab\ncd", offset 4 has one newline before it
// and its line starts at 3, which gives 2:2.
std::string Location(std::string_view name, std::string_view source, std::size_t pos) {
  pos = std::min(pos, source.size());
  std::size_t line = 1 + std::count(source.begin(), source.begin() + pos, '\n');
  // The search starts before pos, so an offset that is itself on a newline counts as the end of
  // its line: offset 2 in "ab\ncd" is 1:3.
  std::size_t lineStart = source.rfind('\n', pos == 0 ? 0 : pos - 1);
  lineStart = (lineStart == std::string_view::npos || pos == 0) ? 0 : lineStart + 1;
  if (pos > 0 && source[pos - 1] == '\n') lineStart = pos;
  // Columns count characters, not bytes.
  std::size_t column = 1;
  for (std::size_t i = lineStart; i < pos; ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte character
    // moves the column by one.
    if ((static_cast<unsigned char>(source[i]) & 0xC0) != 0x80) ++column;
  }
  return std::string(name) + ":" + std::to_string(line) + ":" + std::to_string(column);
}

// An empty list counts as empty. Any action makes a tree non-empty, even one that prints nothing,
// such as a declaration.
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
  // The items are views into this copy, so it has to exist before lexing. The trees share
  // ownership of it, which keeps error positions usable after the caller's text is gone.
  auto source = std::make_shared<const std::string>(text);
  auto fail = [&](const Failure& failure) {
    return std::unexpected("template: " + Location(name, *source, failure.pos) + ": " +
                           failure.message);
  };
  if (options.left.empty() || options.right.empty()) {
    return std::unexpected("template: " + std::string(name) + ": empty delimiter");
  }
  // Runs ahead of the lexer, so a malformed byte is reported at its own position, before any
  // syntax error elsewhere in the text.
  if (auto bad = text::FindInvalidUtf8(*source)) return fail({*bad, "invalid UTF-8 encoding"});
  auto items = Lex(*source, options.left, options.right);
  if (!items) return fail(items.error());
  Parser parser(name, std::move(*items), options);
  auto trees = parser.Run();
  if (!trees) return fail(trees.error());
  // Defines and blocks get the name and source of the text that holds them, because their nodes'
  // offsets count from the start of that text and not from their own bodies.
  for (auto& tree : *trees) {
    tree.parseName = std::string(name);
    tree.source = source;
  }
  return std::move(*trees);
}

}  // namespace templates::render
