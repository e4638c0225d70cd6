// Values of an execution and the built-in functions over them. Internal to the renderer.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace templates::render {

class Set;

// A JSON value seen by an execution: either a part of the caller's data or of the parse tree,
// which outlive the execution, or a value made during it. `html` marks trusted markup (the
// result of markdown), which element text takes as it is.
class Value {
 public:
  Value();
  explicit Value(const nlohmann::json& borrowed) : json_(&borrowed) {}
  static Value Made(nlohmann::json json, bool html = false);
  // true or false, which need no value of their own.
  static Value Boolean(bool truth);
  // A whole number of the language itself (a literal, a length, a loop index), which printf's
  // %T names "int" where a number of the data is a "float64".
  static Value Int(std::int64_t number);
  static Value Literal(const nlohmann::json& constant);
  // A part of this value that lives as long as it does.
  Value Part(const nlohmann::json& part) const;

  const nlohmann::json& Json() const { return *json_; }
  bool Html() const { return html_; }
  bool LanguageInt() const { return language_ && json_->is_number_integer(); }
  // A number of the language itself rather than of the data, whose numbers JSON does not type.
  bool LanguageNumber() const { return language_ && json_->is_number(); }

 private:
  std::shared_ptr<const nlohmann::json> owner_;
  const nlohmann::json* json_;
  bool html_ = false;
  bool language_ = false;  // a literal, a length or an index
};

// The kind name that error messages use ("string", "number", ...).
std::string KindName(const nlohmann::json& value);
// False for null, false, zero, "", [] and {}.
bool IsTrue(const nlohmann::json& value);
// The value as the template prints it: texts as they are, null as nothing, numbers in their
// shortest form, arrays as [a b], objects as map[key:value].
void AppendPrinted(std::string& out, const nlohmann::json& value);
void AppendPrinted(std::string& out, const nlohmann::json& value, int depth);
std::string Printed(const nlohmann::json& value);

// A function of the renderer's own, which may return a part of data that outlives the
// execution instead of a copy.
using ValueFunction = std::function<std::expected<Value, std::string>(std::span<const Value>)>;

// Adds such a function to a set, as Set::AddFunction adds one of the caller's.
struct SetAccess {
  static void AddValueFunction(Set& set, std::string name, ValueFunction function);
};

// The functions that every set knows. `call` is null for "and" and "or", which the executor
// evaluates itself because they stop at the first argument that decides the result.
struct BuiltinFunction {
  std::string_view name;
  std::expected<Value, std::string> (*call)(std::span<const Value> args);
};
std::span<const BuiltinFunction> Builtins();
// The built-in function of that name, or null.
const BuiltinFunction* FindBuiltin(std::string_view name);
// Calls the built-in function `name` (not "and" or "or").
std::expected<Value, std::string> CallBuiltin(std::string_view name, std::span<const Value> args);

}  // namespace templates::render
