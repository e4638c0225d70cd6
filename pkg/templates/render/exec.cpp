// Sets of templates and their execution.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pkg/templates/render/escape_internal.h"
#include "pkg/templates/render/parse_internal.h"
#include "pkg/templates/render/prepare_internal.h"
#include "pkg/templates/render/printf_internal.h"
#include "pkg/templates/render/render.h"
#include "pkg/templates/render/value_internal.h"

namespace templates::render {

using json = nlohmann::json;

// Executions of one set share this state. Execute is const and changes only the mutable fields,
// under the mutex or as an atomic; the trees, functions, limits and delimiters are read without a
// lock, so Parse, AddFunction, SetLimits and the like must not overlap with an execution.
struct Set::Impl {
  Escaping escaping;
  Delimiters delimiters;
  Limits limits;
  // When set, left delimiters found in printed values are rewritten; the template's own text is
  // not touched.
  std::optional<Delimiters> protect;
  std::unordered_map<std::string, Function> functions;
  std::unordered_map<std::string, ValueFunction> valueFunctions;
  // The built-in names plus those added later; Parse hands the parser a pointer to it.
  std::unordered_set<std::string> functionNames;
  Trees trees;
  // HTML templates as prepared for execution, by name; dropped when a text is added.
  mutable std::mutex plansMutex;
  // Shared pointers let an execution keep the plan it started with after the map is cleared. The
  // transparent comparator allows a lookup by string_view without building a string.
  mutable std::map<std::string, std::shared_ptr<const Plan>, std::less<>> plans;
  // The size of the last output, reserved for the next so that it grows without copies.
  mutable std::atomic<std::size_t> lastOutputSize{0};

  // The plan of the template `name` (null for text), prepared on first use.
  errors::Result<std::shared_ptr<const Plan>> PlanFor(std::string_view name) const;
};

namespace {

// How a break or continue travels: Walk returns it upwards, a list stops at the first result that
// is not kNormal, and the enclosing Range turns it back into kNormal.
enum class Flow { kNormal, kBreak, kContinue };

using errors::Result;

// Expands to several statements and leaves `var` as a reference into a local result. It therefore
// needs a braced scope and a name not yet used there, and the reference ends with that scope.
#define RENDER_TRY(var, expression)                                           \
  auto var##_result = (expression);                                           \
  if (!var##_result) return std::unexpected(std::move(var##_result.error())); \
  auto& var = *var##_result

// For results whose value is not needed; a failure leaves the calling function, so cleanup placed
// after it is skipped.
#define RENDER_CHECK(expression)                            \
  if (auto checkResult = (expression); !checkResult) {      \
    return std::unexpected(std::move(checkResult.error())); \
  }

// State of a single execution. Walk dispatches on nodes, Pipeline and Command compute values, and
// Print writes them to `out_`. The set and the output string are held by reference and must
// outlive the executor. Variables and call arguments live on two stacks that are cut back to a
// remembered mark when a scope or call ends.
class Executor {
 public:
  // `entry` is the plan of an HTML template; null for text, which is written as printed.
  Executor(const Set::Impl& set, std::string& out, const Variant* entry)
      : set_(set), out_(out), variant_(entry) {}

  // Binds `$` to the initial data at index 0, where `frame_` starts, so the main template can see
  // it. On failure the text written so far stays in the output string, and the caller has to
  // discard it.
  Result<void> Run(const Tree& tree, const Value& dot) {
    tree_ = &tree;
    vars_.push_back({"$", dot});
    auto flow = Walk(dot, tree.root);
    if (!flow) return std::unexpected(flow.error());
    return {};
  }

 private:
  struct Variable {
    std::string name;
    Value value;
  };

  // The position is resolved against `tree_`, so `tree_` must be the tree that holds the failing
  // node; CallTemplate switches it for that reason.
  std::unexpected<Error> Fail(std::size_t pos, std::string_view message) const {
    return std::unexpected(Error{"template: " + Location(tree_->parseName, *tree_->source, pos) +
                                 ": executing \"" + tree_->name + "\": " + std::string(message)});
  }

  Result<void> Text(const Node& node) {
    RENDER_CHECK(Step(node.pos));
    const std::string* text = &node.text;
    if (variant_ != nullptr) {
      // The plan may hold a replacement for this text. Replacements are found by node address, so
      // a plan fits only the very trees it was prepared from.
      if (auto written = variant_->texts.find(&node); written != variant_->texts.end()) {
        text = &written->second;
      }
    }
    out_ += *text;
    // The size is checked after appending, so the string can pass the limit by one piece before
    // execution stops.
    return CheckOutput(node.pos);
  }

  const ActionPlan* PlanOf(const Node& node) const {
    if (variant_ == nullptr) return nullptr;
    auto plan = variant_->actions.find(&node);
    if (plan == variant_->actions.end()) {
      // A null plan means "print unescaped" to the callers, so a missing entry in an HTML template
      // must not be returned as null. It is a broken agreement with the preparation step, not a
      // template error, hence the exception.
      throw std::logic_error("templates: an action without an escaping plan");
    }
    return &plan->second;
  }

  Result<void> Action(const Value& dot, const Node& node) {
    RENDER_CHECK(Step(node.pos));
    if (!node.pipe->names.empty()) {
      RENDER_CHECK(Pipeline(dot, *node.pipe));  // a declaration prints nothing
      return {};
    }
    const ActionPlan* plan = PlanOf(node);
    // Only an HTML plan can replace or skip the last command. In a text template `plan` is null,
    // both flags are false and the pipeline runs exactly as written.
    RENDER_TRY(value, Pipeline(dot, *node.pipe, plan != nullptr && plan->printLast,
                               plan != nullptr && plan->dropLast));
    return Print(node.pos, plan, value);
  }

  // Writes the value's escaped form straight into the output; a text value is read in place.
  Result<void> Print(std::size_t pos, const ActionPlan* plan, const Value& value) {
    const json& data = value.Json();
    std::string copy;
    if (!data.is_string()) copy = Printed(data);
    // The view points either into the value's own string or into `copy`, which is declared outside
    // the branch so that it lives until the text has been appended.
    const std::string_view printed =
        data.is_string() ? std::string_view(data.get_ref<const std::string&>()) : copy;
    // Remembers where this value begins, so that the delimiter pass leaves earlier output alone.
    const std::size_t start = out_.size();
    if (plan != nullptr) {
      AppendEscaped(out_, plan->context, printed, data, value.Html());
    } else {
      out_ += printed;
    }
    // Runs after escaping, so the backquotes and delimiters it inserts are not themselves escaped,
    // and before the size check, so the growth counts against the limit.
    if (set_.protect) ProtectDelimiters(start);
    return CheckOutput(pos);
  }

  // Each left delimiter of the next stage that the value wrote (from `start` on), as it finally
  // stands in the output, becomes an action that prints it.
  void ProtectDelimiters(std::size_t start) const {
    const std::string& left = set_.protect->left;
    // With delimiters {{ and }}, the value a{{b comes out as a{{`{{`}}b: the next stage runs the
    // action, which prints a plain {{.
    const std::string replacement = left + "`" + left + "`" + set_.protect->right;
    // The search resumes behind the replacement. Resuming inside it would find the delimiters just
    // written and never finish.
    for (std::size_t at = out_.find(left, start); at != std::string::npos;
         at = out_.find(left, at + replacement.size())) {
      out_.replace(at, left.size(), replacement);
    }
  }

  Result<void> CheckOutput(std::size_t pos) {
    if (out_.size() > set_.limits.maxOutputBytes) {
      return Fail(pos, "output exceeds " + std::to_string(set_.limits.maxOutputBytes) + " bytes");
    }
    return {};
  }

  Result<void> Step(std::size_t pos) {
    // Counts texts, actions and range passes over the whole execution, called templates included.
    // With a limit of 3 the fourth step fails.
    if (++steps_ > set_.limits.maxSteps) {
      return Fail(pos, "execution exceeds " + std::to_string(set_.limits.maxSteps) + " steps");
    }
    return {};
  }

  Result<Flow> Walk(const Value& dot, const Node& node) {
    switch (node.kind) {
      case NodeKind::kList:
        for (const Node& child : node.children) {
          RENDER_TRY(flow, Walk(dot, child));
          // Skips the remaining siblings and hands the break or continue to the caller.
          if (flow != Flow::kNormal) return flow;
        }
        return Flow::kNormal;
      case NodeKind::kText:
        RENDER_CHECK(Text(node));
        return Flow::kNormal;
      case NodeKind::kAction:
        RENDER_CHECK(Action(dot, node));
        return Flow::kNormal;
      case NodeKind::kIf:
      case NodeKind::kWith:
        return Conditional(dot, node);
      case NodeKind::kRange:
        return Range(dot, node);
      case NodeKind::kTemplate:
        return CallTemplate(dot, node);
      case NodeKind::kBreak:
        // Nothing is unwound here; the variables declared since the pass began are removed by
        // Iteration.
        return Flow::kBreak;
      case NodeKind::kContinue:
        return Flow::kContinue;
      default:
        return Fail(node.pos, "unknown node");
    }
  }

  Result<Flow> Conditional(const Value& dot, const Node& node) {
    // Taken before the pipeline runs, so a variable declared in the condition is visible in both
    // branches and gone afterwards.
    std::size_t mark = vars_.size();
    RENDER_TRY(value, Pipeline(dot, *node.pipe));
    Result<Flow> flow = Flow::kNormal;
    if (IsTrue(value.Json())) {
      // Only `with` moves dot to the tested value, and only in its main branch; the else branch
      // keeps the outer dot.
      flow = Walk(node.kind == NodeKind::kWith ? value : dot, *node.list);
    } else if (node.elseList) {
      flow = Walk(dot, *node.elseList);
    }
    vars_.resize(mark);
    return flow;
  }

  // One pass of a range's body: its variables set to the key and element, dot to the element.
  Result<Flow> Iteration(const Node& node, std::size_t mark, const Value& key,
                         const Value& element) {
    // Counted per pass, so a long range with an empty body still runs into the step limit.
    RENDER_CHECK(Step(node.pos));
    const auto& names = node.pipe->names;
    // With `=` the loop writes to variables that already exist, looked up by name. Two names take
    // key and element; a single name takes the element, not the key.
    if (node.pipe->isAssign && !names.empty()) {
      Assign(names[0], names.size() == 2 ? key : element);
      if (names.size() == 2) Assign(names[1], element);
    } else if (names.size() == 2) {
      // Pipeline pushed the declared variables last, so they lie directly below `mark`. With a
      // mark of 5, the key is at index 3 and the element at index 4.
      vars_[mark - 2].value = key;
      vars_[mark - 1].value = element;
    } else if (names.size() == 1) {
      vars_[mark - 1].value = element;
    }
    auto flow = Walk(element, *node.list);
    // Removes what the body declared, so the next pass finds the same stack. The range's own
    // variables lie below the mark and survive.
    vars_.resize(mark);
    return flow;
  }

  // The passes over a list, a map or a count; true in `any` when there was one.
  Result<Flow> Iterations(const Node& node, const Value& value, std::size_t mark, bool& any) {
    const json& data = value.Json();
    Result<Flow> flow = Flow::kNormal;
    auto pass = [&](const Value& key, const Value& element) {
      // Set before the body runs, so even a pass that breaks at once keeps the else branch from
      // running.
      any = true;
      flow = Iteration(node, mark, key, element);
      // A false result ends the loop, either on an error or on a break, and `flow` keeps which of
      // them it was. A continue lets the next pass start.
      return flow && *flow != Flow::kBreak;
    };
    if (data.is_array()) {
      for (std::size_t i = 0;
           i < data.size() && pass(Value::Int(static_cast<std::int64_t>(i)), value.Part(data[i]));
           ++i) {
      }
    } else if (data.is_object()) {
      for (auto it = data.begin();
           it != data.end() && pass(Value::Made(it.key()), value.Part(it.value())); ++it) {
      }
    } else if (data.is_number_integer()) {
      if (node.pipe->names.size() == 2) {
        return Fail(node.pos, "can't use two variables to range over an integer");
      }
      const std::int64_t count = data.is_number_unsigned() ? INT64_MAX : data.get<std::int64_t>();
      for (std::int64_t i = 0; i < count && pass(Value::Int(i), Value::Int(i)); ++i) {
      }
    } else if (!data.is_null()) {
      return Fail(node.pos, "range can't iterate over " + Printed(data));
    }
    return flow;
  }

  Result<Flow> Range(const Value& dot, const Node& node) {
    std::size_t outer = vars_.size();
    RENDER_TRY(value, Pipeline(dot, *node.pipe));
    bool any = false;
    // The mark is read after the pipeline, so it lies above the variables that the range declared,
    // whereas `outer` lies below them.
    Result<Flow> flow = Iterations(node, value, vars_.size(), any);
    if (flow && !any && node.elseList) flow = Walk(dot, *node.elseList);
    vars_.resize(outer);
    if (!flow) return flow;
    // A break or continue of the passes has done its work by now and must not reach the list
    // around the range.
    return Flow::kNormal;
  }

  Result<Flow> CallTemplate(const Value& dot, const Node& node) {
    auto found = set_.trees.find(node.text);
    if (found == set_.trees.end()) {
      return Fail(node.pos, "template \"" + node.text + "\" not defined");
    }
    // Tested before the argument is evaluated. With a limit of 2, calls at depth 0 and 1 go ahead
    // and a further nested one fails, which stops endless recursion.
    if (depth_ >= set_.limits.maxTemplateDepth) {
      return Fail(node.pos, "exceeded maximum template depth (" +
                                std::to_string(set_.limits.maxTemplateDepth) + ")");
    }
    // Without a pipeline the called template gets null as its dot, not the caller's dot.
    Value newDot;
    if (node.pipe) {
      RENDER_TRY(value, Pipeline(dot, *node.pipe));
      newDot = value;
    }
    // The prepared form of the callee depends on the call site, so it is looked up by the calling
    // node. `at` throws when the plan has no entry for it.
    const Variant* callee = variant_ == nullptr ? nullptr : variant_->calls.at(&node);
    // Switched only after the argument has been computed, because the argument belongs to the
    // caller: its plan lookups, variables and error positions refer to the caller's tree.
    const Variant* savedVariant = std::exchange(variant_, callee);
    const Tree* savedTree = std::exchange(tree_, &found->second);
    // The callee sees only its own variables: those from `frame_` on.
    const std::size_t savedFrame = std::exchange(frame_, vars_.size());
    vars_.push_back({"$", newDot});
    ++depth_;
    auto flow = Walk(newDot, found->second.root);
    --depth_;
    // `frame_` still holds the callee's start here, which is the caller's old stack size, so the
    // cut must come before it is restored. The error is returned only after everything has been
    // put back.
    vars_.resize(frame_);
    frame_ = savedFrame;
    tree_ = savedTree;
    variant_ = savedVariant;
    if (!flow) return flow;
    // A break or continue inside the called template does not end a range of the caller.
    return Flow::kNormal;
  }

  void Assign(const std::string& name, const Value& value) {
    // Goes from the innermost variable down to `frame_`, so a shadowing variable wins.
    // Decrementing within the test lets the loop end at index 0 without the unsigned index
    // wrapping. If no name matches, nothing changes.
    for (std::size_t i = vars_.size(); i-- > frame_;) {
      if (vars_[i].name == name) {
        vars_[i].value = value;
        return;
      }
    }
  }

  const Value* Lookup(const std::string& name) const {
    for (std::size_t i = vars_.size(); i-- > frame_;) {
      // The pointer leads into the stack and is invalid after the next push or cut; callers must
      // copy the value before evaluating anything else.
      if (vars_[i].name == name) return &vars_[i].value;
    }
    return nullptr;
  }

  // `printLast`: the last command (html, urlquery or js, which the context's escaping covers)
  // runs as print; `dropLast`: it does not run.
  Result<Value> Pipeline(const Value& dot, const Node& pipe, bool printLast = false,
                         bool dropLast = false) {
    // Empty until a command has run, which sets "no previous command" apart from a previous result
    // of null.
    std::optional<Value> value;
    for (const Node& command : pipe.children) {
      // The last command is recognised by its address. At least one command has to run, since
      // `*value` is read below, so dropping needs a pipeline of two or more.
      if (dropLast && &command == &pipe.children.back()) break;
      const bool asPrint = printLast && &command == &pipe.children.back();
      RENDER_TRY(result, Command(dot, command, value ? &*value : nullptr, asPrint));
      value = std::move(result);
    }
    // In a range that declares two names, both first hold the whole value; Iteration then
    // overwrites them on each pass.
    for (const auto& name : pipe.names) {
      if (pipe.isAssign) {
        Assign(name, *value);
      } else {
        vars_.push_back({name, *value});
      }
    }
    return std::move(*value);
  }

  Result<Value> NotAFunction(const Node& command, const Value* final) {
    // `children` includes the operand itself, so more than one child means that arguments follow.
    // The null value returned otherwise only signals success and is ignored by the callers.
    if (command.children.size() > 1 || final != nullptr) {
      return Fail(command.children.front().pos, "can't give argument to non-function");
    }
    return Value();
  }

  Result<Value> Command(const Value& dot, const Node& command, const Value* final,
                        bool asPrint = false) {
    const Node& first = command.children.front();
    // This span starts with the operand itself. Fields and variables are passed it whole and test
    // for size() > 1, while functions receive it from the second entry on.
    std::span<const Node> args(command.children);
    switch (first.kind) {
      case NodeKind::kField:
        return FieldChain(dot, dot, first, first.names, args, final);
      case NodeKind::kVariable:
        return VariableNode(dot, first, args, final);
      case NodeKind::kChain: {
        if (args.size() > 1) return Fail(first.pos, "can't give argument to non-function");
        RENDER_TRY(receiver, Argument(dot, *first.pipe));
        return FieldChain(dot, receiver, first, first.names, args, final);
      }
      case NodeKind::kIdentifier:
        return Call(dot, first, args.subspan(1), final, asPrint);
      case NodeKind::kPipe: {
        RENDER_CHECK(NotAFunction(command, final));
        return Pipeline(dot, first);
      }
      case NodeKind::kNil:
        // nil is refused only as a command of its own; as an argument it evaluates to null.
        return Fail(first.pos, "nil is not a command");
      default: {
        RENDER_CHECK(NotAFunction(command, final));
        return Argument(dot, first);
      }
    }
  }

  Result<Value> Argument(const Value& dot, const Node& node) {
    switch (node.kind) {
      case NodeKind::kDot:
        return dot;
      case NodeKind::kNil:
        return Value();
      case NodeKind::kConstant:
        // Marks the number as one written in the template, which the comparison functions treat
        // differently from a number in the data.
        return Value::Literal(node.constant);
      case NodeKind::kField:
        // A span of just this node keeps to the convention that the first entry is the operand, so
        // the field sees no arguments.
        return FieldChain(dot, dot, node, node.names, std::span<const Node>(&node, 1), nullptr);
      case NodeKind::kVariable:
        return VariableNode(dot, node, std::span<const Node>(&node, 1), nullptr);
      case NodeKind::kChain: {
        RENDER_TRY(receiver, Argument(dot, *node.pipe));
        return FieldChain(dot, receiver, node, node.names, std::span<const Node>(&node, 1),
                          nullptr);
      }
      case NodeKind::kPipe:
        return Pipeline(dot, node);
      case NodeKind::kIdentifier:
        return Call(dot, node, {}, nullptr);
      default:
        return Fail(node.pos, "can't handle argument");
    }
  }

  Result<Value> VariableNode(const Value& dot, const Node& node, std::span<const Node> args,
                             const Value* final) {
    const Value* value = Lookup(node.names.front());
    if (value == nullptr) return Fail(node.pos, "undefined variable: " + node.names.front());
    if (node.names.size() == 1) {
      if (args.size() > 1 || final != nullptr) {
        return Fail(node.pos, "can't give argument to non-function " + node.names.front());
      }
      return *value;
    }
    std::span<const std::string> fields(node.names);
    // The first name is the variable itself: for `$x.A.B` the fields A and B are followed from the
    // value of `$x`.
    return FieldChain(dot, *value, node, fields.subspan(1), args, final);
  }

  Result<Value> FieldChain(const Value& dot, Value receiver, const Node& node,
                           std::span<const std::string> fields, std::span<const Node> args,
                           const Value* final) {
    // All fields but the last are plain lookups; arguments and the piped value go to the last. For
    // `.A.B 1`, A is read without arguments and B gets the 1. `fields` must not be empty.
    for (std::size_t i = 0; i + 1 < fields.size(); ++i) {
      RENDER_TRY(next, Field(dot, receiver, fields[i], node, {}, nullptr));
      receiver = next;
    }
    return Field(dot, receiver, fields.back(), node, args, final);
  }

  // A field of an object, or a method of a role set (an array of names).
  Result<Value> Field(const Value& dot, const Value& receiver, const std::string& name,
                      const Node& node, std::span<const Node> args, const Value* final) {
    bool hasArgs = args.size() > 1 || final != nullptr;
    const json& data = receiver.Json();
    if (data.is_object()) {
      auto found = data.find(name);
      // An object's own key named Contains takes precedence over the method. Any other missing key
      // gives null instead of an error.
      if (found != data.end() || name != "Contains") {
        if (hasArgs) return Fail(node.pos, name + " is not a method but has arguments");
        return found == data.end() ? Value() : receiver.Part(*found);
      }
    }
    if (name == "Contains" && (data.is_array() || data.is_null() || data.is_object())) {
      std::vector<Value> values;
      // Skips the operand at the front; intermediate fields pass an empty span, which has nothing
      // to skip. A piped value is added last, like a final argument.
      for (const Node& arg : args.subspan(args.empty() ? 0 : 1)) {
        RENDER_TRY(value, Argument(dot, arg));
        values.push_back(value);
      }
      if (final != nullptr) values.push_back(*final);
      if (values.size() != 1) {
        return Fail(node.pos, "wrong number of args for Contains: want 1 got " +
                                  std::to_string(values.size()));
      }
      // Null and an object without that key answer false, but only after the argument count has
      // been checked.
      bool contains = false;
      if (data.is_array()) {
        for (const auto& element : data) contains = contains || element == values[0].Json();
      }
      return Value::Boolean(contains);
    }
    if (data.is_null()) {
      // Fields of an absent record are absent too.
      if (hasArgs) return Fail(node.pos, name + " is not a method but has arguments");
      return Value();
    }
    return Fail(node.pos, "can't evaluate field " + name + " in type " + KindName(data));
  }

  // and, or: stop at the first argument that decides the result, without evaluating the rest.
  Result<Value> Logical(const Value& dot, const Node& function, std::span<const Node> args,
                        const Value* final) {
    const std::string& name = function.text;
    if (args.empty() && final == nullptr) {
      return Fail(function.pos, "wrong number of args for " + name + ": want at least 1 got 0");
    }
    Value value;
    // Runs one index past the arguments, where the piped value takes its turn. That value was
    // computed by the previous command, so stopping early does not undo its work.
    for (std::size_t i = 0; i <= args.size(); ++i) {
      if (i == args.size()) {
        if (final == nullptr) break;
        value = *final;
      } else {
        RENDER_TRY(argument, Argument(dot, args[i]));
        value = argument;
      }
      // `or` stops at a true value, `and` at a false one. `or 0 "a" .X` passes over 0, stops at
      // "a" and returns it without reading .X. If nothing decides, the last value is the result.
      if (IsTrue(value.Json()) == (name == "or")) break;
    }
    return value;
  }

  Result<Value> CallFunction(const Node& function, std::span<const Value> values) {
    const std::string& name = function.text;
    // Added functions are tried before the built-in ones, so they can replace a built-in of the
    // same name, and a ValueFunction comes before a Function. The check for an empty map saves
    // hashing the name.
    if (!set_.valueFunctions.empty()) {
      if (auto own = set_.valueFunctions.find(name); own != set_.valueFunctions.end()) {
        auto result = own->second(values);
        if (!result) return Fail(function.pos, "error calling " + name + ": " + result.error());
        return std::move(*result);
      }
    }
    if (IsCustom(name)) {
      auto custom = set_.functions.find(name);
      // A Function receives copies of the JSON, without the marks that a Value carries.
      std::vector<json> plain;
      plain.reserve(values.size());
      for (const auto& value : values) plain.push_back(value.Json());
      auto result = custom->second(plain);
      if (!result) return Fail(function.pos, "error calling " + name + ": " + result.error());
      return Value::Made(std::move(*result));
    }
    // Uses the entry already attached to the node and falls back to a search by name.
    auto result = function.builtin != nullptr && function.builtin->call != nullptr
                      ? function.builtin->call(values)
                      : CallBuiltin(name, values);
    // No "error calling" prefix is added, because the built-in functions put it into their own
    // messages where it belongs.
    if (!result) return Fail(function.pos, result.error());
    return std::move(*result);
  }

  bool IsCustom(const std::string& name) const {
    return !set_.functions.empty() && set_.functions.contains(name);
  }
  bool IsOwn(const std::string& name) const {
    return !set_.valueFunctions.empty() && set_.valueFunctions.contains(name);
  }

  // `asPrint`: print takes the function's place (for an escaper that the context covers).
  Result<Value> Call(const Value& dot, const Node& function, std::span<const Node> args,
                     const Value* final, bool asPrint = false) {
    // An entry without a function pointer stands for a lazy function and must be caught before the
    // arguments are evaluated below.
    if (function.builtin != nullptr && function.builtin->call == nullptr) {
      return Logical(dot, function, args, final);  // and, or
    }
    // The arguments of every call in progress share one stack, so a call allocates nothing.
    const std::size_t mark = arguments_.size();
    // Cuts the stack on every way out, including the early returns on a failed argument. If an
    // outer call has pushed two arguments, a nested call starts at mark 2 and leaves the stack at
    // 2 before its result is pushed as the third.
    struct Unwind {
      std::vector<Value>& stack;
      std::size_t mark;
      ~Unwind() { stack.resize(mark); }
    } unwind{arguments_, mark};
    for (const Node& arg : args) {
      RENDER_TRY(value, Argument(dot, arg));
      arguments_.push_back(std::move(value));
    }
    if (final != nullptr) arguments_.push_back(*final);
    // Taken only after the last push, since a growing vector would move the arguments and leave
    // the span dangling.
    const auto values = std::span<const Value>(arguments_).subspan(mark);
    // An added function under the same name may do something else entirely, so it runs as itself
    // and is not replaced.
    if (asPrint && !IsCustom(function.text) && !IsOwn(function.text)) {
      return Value::Made(Sprint(values));
    }
    return CallFunction(function, values);
  }

  const Set::Impl& set_;
  std::string& out_;
  // Null throughout a text execution; in HTML it changes with each template call.
  const Variant* variant_;
  const Tree* tree_ = nullptr;
  std::vector<Variable> vars_;
  std::size_t frame_ = 0;  // where the variables of the running template start
  std::vector<Value> arguments_;
  int depth_ = 0;
  std::size_t steps_ = 0;
};

}  // namespace

Escaping EscapingFor(std::string_view file_name) {
  // Only this exact, lower-case ending counts: "page.html" is escaped, "page.HTML" and "page.htm"
  // are not.
  return file_name.ends_with(".html") ? Escaping::kHtml : Escaping::kNone;
}

Set::Set(Escaping escaping, Delimiters delimiters) : impl_(std::make_unique<Impl>()) {
  impl_->escaping = escaping;
  impl_->delimiters = std::move(delimiters);
  for (const BuiltinFunction& function : Builtins()) impl_->functionNames.emplace(function.name);
}

Set::~Set() = default;
// A moved-from set has no Impl, so it may only be destroyed or assigned to.
Set::Set(Set&&) noexcept = default;
Set& Set::operator=(Set&&) noexcept = default;

void Set::AddFunction(std::string name, Function function) {
  // Copies the name before the next line moves it away. Adding a name again replaces the earlier
  // function.
  impl_->functionNames.insert(name);
  impl_->functions[std::move(name)] = std::move(function);
}

void SetAccess::AddValueFunction(Set& set, std::string name, ValueFunction function) {
  set.impl_->functionNames.insert(name);
  set.impl_->valueFunctions[std::move(name)] = std::move(function);
}

void Set::SetLimits(const Limits& limits) {
  impl_->limits = limits;
  std::lock_guard lock(impl_->plansMutex);
  impl_->plans.clear();  // prepared for the old depth
}

const Limits& Set::GetLimits() const { return impl_->limits; }

void Set::ProtectDelimiters(Delimiters nextStage) { impl_->protect = std::move(nextStage); }

errors::Result<void> Set::Parse(std::string_view name, std::string_view text) {
  ParseOptions options;
  options.left = impl_->delimiters.left;
  options.right = impl_->delimiters.right;
  options.functions = &impl_->functionNames;
  auto trees = render::Parse(name, text, options);
  // The whole text is parsed before the set is touched, so a faulty text leaves the set as it was.
  if (!trees) return std::unexpected(Error{std::move(trees.error())});
  {
    std::lock_guard lock(impl_->plansMutex);
    // Plans refer to nodes by address, and the loop below may replace the trees that hold them.
    impl_->plans.clear();
  }
  for (auto& tree : *trees) {
    auto existing = impl_->trees.find(tree.name);
    if (existing == impl_->trees.end()) {
      // The key is copied out first, because the tree that holds the name is moved in the same
      // call.
      std::string key = tree.name;
      impl_->trees.emplace(std::move(key), std::move(tree));
    } else if (!IsEmptyTree(tree.root)) {
      existing->second = std::move(tree);
    }
  }
  return {};
}

bool Set::Defines(std::string_view name) const {
  return impl_->trees.find(name) != impl_->trees.end();
}

Escaping Set::GetEscaping() const { return impl_->escaping; }

errors::Result<std::shared_ptr<const Plan>> Set::Impl::PlanFor(std::string_view name) const {
  auto found = trees.find(name);
  if (found == trees.end()) {
    return std::unexpected(Error{"template: \"" + std::string(name) + "\" is not defined"});
  }
  // Null tells the executor not to escape. The lookup above comes first, so an undefined name is
  // an error for text sets too.
  if (escaping != Escaping::kHtml) return nullptr;
  // Held during the preparation, so simultaneous first uses prepare the plan once and the others
  // wait for it.
  std::lock_guard lock(plansMutex);
  if (auto plan = plans.find(name); plan != plans.end()) return plan->second;
  auto plan = render::Prepare(trees, found->second, limits.maxTemplateDepth);
  // Failures are not stored; the next use prepares again and reports the error again.
  if (!plan) return std::unexpected(Error{std::move(plan.error())});
  plans.emplace(std::string(name), *plan);
  return *plan;
}

errors::Result<void> Set::Prepare(std::string_view name) const {
  auto plan = impl_->PlanFor(name);
  if (!plan) return std::unexpected(std::move(plan.error()));
  return {};
}

errors::Result<std::string> Set::Execute(std::string_view name,
                                               const nlohmann::json& data) const {
  // This local pointer keeps the plan alive for the whole run, as the executor holds only a raw
  // pointer into it.
  auto plan = impl_->PlanFor(name);
  if (!plan) return std::unexpected(std::move(plan.error()));
  std::string out;
  out.reserve(impl_->lastOutputSize.load(std::memory_order_relaxed));
  Executor executor(*impl_, out, *plan ? (*plan)->entry : nullptr);
  // The lookup cannot miss, because PlanFor has just found the same name.
  auto run = executor.Run(impl_->trees.find(name)->second, Value(data));
  if (!run) return std::unexpected(std::move(run.error()));
  // Relaxed order is enough: the number is a hint, and a stale one costs at most a reallocation or
  // some spare memory.
  impl_->lastOutputSize.store(out.size(), std::memory_order_relaxed);
  return out;
}

}  // namespace templates::render
