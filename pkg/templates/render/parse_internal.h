// Parse trees of the template language. Internal to the renderer.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace templates::render {

enum class NodeKind {
  // statements
  kList,
  kText,
  kAction,
  kIf,
  kRange,
  kWith,
  kTemplate,
  kBreak,
  kContinue,
  // parts of a pipeline
  kPipe,
  kCommand,
  kField,       // .A.B
  kChain,       // (pipeline).A.B
  kVariable,    // $x.A.B
  kDot,         // .
  kNil,         // nil
  kConstant,    // true, 12, "text"
  kIdentifier,  // a function name
};

struct BuiltinFunction;

struct Node {
  NodeKind kind = NodeKind::kList;
  std::size_t pos = 0;  // byte offset in the source text
  // kText: the text; kTemplate: the template's name; kIdentifier: the function's name.
  std::string text;
  // kField: the field names; kVariable: the variable's name, then fields; kChain: fields;
  // kPipe: the declared variables.
  std::vector<std::string> names;
  nlohmann::json constant;  // kConstant
  // kList: statements; kPipe: commands; kCommand: operands.
  std::vector<Node> children;
  std::unique_ptr<Node> pipe;      // control structures and kTemplate; kChain: its operand
  std::unique_ptr<Node> list;      // body of a control structure
  std::unique_ptr<Node> elseList;  // else branch, or null
  bool isAssign = false;           // kPipe: "=" rather than ":="
  // kIdentifier: the built-in function of that name, found once here rather than at every call.
  const BuiltinFunction* builtin = nullptr;
};

// One template's tree together with the text it was parsed from, for error positions.
struct Tree {
  std::string name;                           // the template's own name
  std::string parseName;                      // the template whose text holds it
  std::shared_ptr<const std::string> source;  // that text
  Node root;
};

struct ParseOptions {
  std::string_view left = "{{";
  std::string_view right = "}}";
  // Names that a command may call; a call of any other name is a parse error.
  const std::unordered_set<std::string>* functions = nullptr;
};

// "NAME:LINE:COL" for an offset of a source text, lines and columns counted from 1.
std::string Location(std::string_view name, std::string_view source, std::size_t pos);

// Parses a text into its top-level tree (named `name`) and the trees of its define and block
// actions. Errors read "template: NAME:LINE:COL: message".
std::expected<std::vector<Tree>, std::string> Parse(std::string_view name, std::string_view text,
                                                    const ParseOptions& options);

// True when a tree holds only white space (and comments): adding it never replaces a definition.
bool IsEmptyTree(const Node& list);

}  // namespace templates::render
