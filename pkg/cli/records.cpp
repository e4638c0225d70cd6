/*
 * Converts the exchange and login records to JSON text and back. Writing appends straight to one
 * string through ObjectWriter. Reading builds a document in firstObject with MovingBuilder, then
 * the read functions take the known keys out of it into a record. DecodeLargeResponse first cuts a
 * long output text out of the body, lets DecodeResponse read the rest and then sets the text on
 * the result.
 */
#include "pkg/cli/records.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "pkg/text/text.h"

namespace cli {

namespace {

using nlohmann::json;

// Writes members of one object in the order they are added, with commas between them.
class ObjectWriter {
 public:
  // The opening brace is written on construction, so a nested writer may be created only after
  // key() has written the member's name, and close() must be called by hand; there is no
  // destructor that does it.
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  // Writes the comma, name and colon; the caller must append exactly one value next.
  void key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    text::AppendJsonString(out_, name);
    out_ += ':';
  }
  void text(std::string_view name, std::string_view value) {
    key(name);
    text::AppendJsonString(out_, value);
  }
  void textMap(std::string_view name, const std::map<std::string, std::string>& values) {
    key(name);
    // The nested writer appends to the same string but has its own first_, so its first member
    // gets no comma. It must be closed before the outer writer goes on.
    ObjectWriter inner(out_);
    for (const auto& [entryKey, entryValue] : values) inner.text(entryKey, entryValue);
    inner.close();
  }
  void error(const CliError& error) {
    key("error");
    ObjectWriter inner(out_);
    inner.text("message", error.Message);
    inner.close();
  }
  void close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

// Builds the document as the library's own builder does, except that texts are moved out of
// the reader instead of copied: a reply's output may be tens of megabytes, and a copy would hold
// it twice while the reply is read.
class MovingBuilder {
 public:
  explicit MovingBuilder(json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(json::number_integer_t value) { return put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return put(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
  bool string(json::string_t& value) { return put(std::move(value)); }
  bool binary(json::binary_t& value) { return put(json::binary(std::move(value))); }
  bool start_object(std::size_t) {
    // The container is put in its final place while still empty and then filled through the
    // pointer.
    open_.push_back(place(json::object()));
    return true;
  }
  bool key(json::string_t& name) {
    // operator[] returns the existing slot for a repeated name, so the later value overwrites the
    // earlier one.
    member_ = &(*open_.back())[name];
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back(place(json::array()));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& exception) {
    // Throwing here carries the parser's message to the catch in firstObject, which is why the
    // result of sax_parse need not be looked at.
    throw exception;
  }

 private:
  template <typename Value>
  bool put(Value&& value) {
    place(json(std::forward<Value>(value)));
    return true;
  }
  // Puts a value where the parser now stands: the root, the end of the open array, or the slot
  // chosen by the last key. Returns its address so that a container can be opened there.
  json* place(json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  json& root_;
  // Containers not yet closed, innermost last. Only the innermost one grows, so a reallocation of
  // its elements cannot move a container that is still open.
  std::vector<json*> open_;
  // Slot for the value that follows the last key. It is used up before the next key arrives, so
  // nested objects may overwrite it.
  json* member_ = nullptr;
};

// The first JSON value of body, which must be an object.
errors::Result<json> firstObject(std::string_view body) {
  json value;
  try {
    MovingBuilder builder(value);
    // Without strict, parsing ends after the first value and what follows it is not looked at.
    json::sax_parse(body.begin(), body.end(), &builder, json::input_format_t::json,
                    /*strict=*/false);
  } catch (const json::exception& exception) {
    return errors::Failure(errors::Error(text::JsonParserMessage(exception.what())));
  }
  if (!value.is_object()) {
    return errors::Failure(
        errors::Error(std::string("JSON value is ") + value.type_name() + ", not an object"));
  }
  return value;
}

// For {"args":["a",5]} the text is: JSON key "args" holds number, not a string. The key goes
// through Quoted because it can come from the body.
std::string wrongKind(std::string_view key, const json& value, std::string_view wanted) {
  return "JSON key " + text::Quoted(key) + " holds " + value.type_name() + ", not " +
         std::string(wanted);
}

// Each reader leaves its target unchanged for an absent key or null, as a missing value. Texts
// are moved out of the document, which is not used afterwards.
std::optional<std::string> readText(json& object, std::string_view key, std::string& target) {
  // The returned text is the failure; nullopt means success, also when there was nothing to read.
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return wrongKind(key, *found, "a string");
  target = std::move(found->get_ref<std::string&>());
  return std::nullopt;
}

std::optional<std::string> readTextMap(const json& object, std::string_view key,
                                       std::map<std::string, std::string>& target) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_object()) return wrongKind(key, *found, "an object");
  for (const auto& [entryKey, entryValue] : found->items()) {
    // The error names the entry's own key, not the key of the map. Entries read before it stay in
    // target, but the callers return the failure without the record.
    if (!entryValue.is_string()) return wrongKind(entryKey, entryValue, "a string");
    target[entryKey] = entryValue.get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> readError(json& object, std::optional<CliError>& target) {
  const auto found = object.find("error");
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_object()) return wrongKind("error", *found, "an object");
  // Filled apart and assigned only on success. An object without "message" still sets target, with
  // an empty text, so {"error":{}} counts as an error.
  CliError error;
  if (auto failure = readText(*found, "message", error.Message)) return failure;
  target = std::move(error);
  return std::nullopt;
}

std::optional<std::string> readUpgrade(json& object, std::optional<CliUpgrade>& target) {
  const auto found = object.find("upgrade");
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_object()) return wrongKind("upgrade", *found, "an object");
  CliUpgrade upgrade;
  if (auto failure = readText(*found, "version", upgrade.Version)) return failure;
  if (auto failure = readText(*found, "url", upgrade.URL)) return failure;
  target = std::move(upgrade);
  return std::nullopt;
}

// Output texts at least this long are taken out of a reply before it is read.
constexpr std::size_t kLargeText = 1 << 20;

// Offsets rather than a view, so that they can be used on the body string itself when the text is
// cut out.
struct Span {
  std::size_t start = 0;
  std::size_t length = 0;
};

// Where the text of the reply's top-level "output" member stands in body, when it is a plain
// string (printable ASCII without escapes, as base64url text is). Anything unusual (another
// kind of value, escapes in it or in a key, a body that does not scan) gives nothing, and the
// body is read as usual.
std::optional<Span> plainOutputText(std::string_view body) {
  std::size_t at = 0;
  const auto skipBlank = [&] {
    while (at < body.size() &&
           (body[at] == ' ' || body[at] == '\t' || body[at] == '\n' || body[at] == '\r')) {
      ++at;
    }
  };
  // Moves past the string whose opening quote is at `at`; false when it does not end.
  const auto skipString = [&] {
    // A backslash skips the byte after it, so \" does not end the string. At the end of the body
    // this may leave `at` past the size; callers give up on false and do not index again.
    for (++at; at < body.size(); ++at) {
      if (body[at] == '\\') {
        ++at;
      } else if (body[at] == '"') {
        ++at;
        return true;
      }
    }
    return false;
  };
  skipBlank();
  if (at >= body.size() || body[at] != '{') return std::nullopt;
  ++at;
  std::optional<Span> found;
  for (bool first = true;; first = false) {
    skipBlank();
    // A closing brace in place of a key is accepted only before the first member; after a comma a
    // key must follow.
    if (first && at < body.size() && body[at] == '}') return found;
    if (at >= body.size() || body[at] != '"') return std::nullopt;
    const std::size_t keyStart = at + 1;
    if (!skipString()) return std::nullopt;
    const std::string_view key = body.substr(keyStart, at - 1 - keyStart);
    if (key.find('\\') != std::string_view::npos) return std::nullopt;
    skipBlank();
    if (at >= body.size() || body[at] != ':') return std::nullopt;
    ++at;
    skipBlank();
    if (at >= body.size()) return std::nullopt;
    if (body[at] == '"') {
      const std::size_t valueStart = at + 1;
      if (!skipString()) return std::nullopt;
      if (key == "output") {
        const Span span{valueStart, at - 1 - valueStart};
        const auto text = body.substr(span.start, span.length);
        // A byte of 0x80 or more fails one of the two bounds whether char is signed or not. Such
        // text is left to the JSON reader, which checks UTF-8 and resolves escapes.
        if (!std::all_of(text.begin(), text.end(),
                         [](char c) { return c >= 0x20 && c < 0x7F && c != '\\'; })) {
          return std::nullopt;
        }
        found = span;  // the last member of a name counts, as for the reader
      }
    } else {
      // A later "output" of another kind replaces an earlier string, so an earlier span must not
      // be used.
      if (key == "output") return std::nullopt;
      // Skips a number, literal, array or object up to the comma or bracket that ends the member.
      // In [1,{"x":null}], the depth goes 1, 2, 1, 0, and the inner comma is passed over at depth
      // 1. Strings are skipped whole, so brackets inside them do not count. Kinds of bracket are
      // not matched, since the JSON reader still sees these bytes afterwards.
      for (int depth = 0; at < body.size();) {
        const char c = body[at];
        if (c == '"') {
          if (!skipString()) return std::nullopt;
          continue;
        }
        if ((c == '}' || c == ']' || c == ',') && depth == 0) break;
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        ++at;
      }
    }
    skipBlank();
    if (at >= body.size()) return std::nullopt;
    // Scanning ends with the object; text after it is ignored, as in firstObject.
    if (body[at] == '}') return found;
    if (body[at] != ',') return std::nullopt;
    ++at;
  }
}

}  // namespace

std::string QuoteJSON(std::string_view text) {
  std::string out;
  // The parameter has the same name as the namespace, but a name before :: is looked up only among
  // namespaces and types, so the call still finds the namespace.
  text::AppendJsonString(out, text);
  return out;
}

std::string EncodeRequest(const CliRequest& request) {
  std::string out;
  ObjectWriter writer(out);
  writer.text("version", request.Version);
  // ObjectWriter has no arrays, so the brackets and commas are appended by hand after key(). The
  // array is written even when empty, as "args":[].
  writer.key("args");
  out += '[';
  for (size_t index = 0; index < request.Args.size(); ++index) {
    if (index > 0) out += ',';
    text::AppendJsonString(out, request.Args[index]);
  }
  out += ']';
  if (!request.Answers.empty()) writer.textMap("answers", request.Answers);
  writer.close();
  return out;
}

std::string EncodeResponse(const CliResponse& response) {
  std::string out;
  ObjectWriter writer(out);
  if (response.Error) writer.error(*response.Error);
  if (response.Upgrade) {
    writer.key("upgrade");
    ObjectWriter inner(out);
    inner.text("version", response.Upgrade->Version);
    inner.text("url", response.Upgrade->URL);
    inner.close();
  }
  if (!response.Output.empty()) writer.text("output", response.Output);
  if (!response.Prompts.empty()) writer.textMap("message", response.Prompts);
  writer.close();
  return out;
}

std::string EncodeLoginReply(const LoginReply& reply) {
  std::string out;
  ObjectWriter writer(out);
  if (reply.Error) writer.error(*reply.Error);
  // Written even when empty, also beside an error.
  writer.text("token", reply.Token);
  writer.close();
  return out;
}

errors::Result<CliRequest> DecodeRequest(std::string_view body) {
  auto object = firstObject(body);
  if (!object) return errors::Failure(object.error());
  CliRequest request;
  if (auto failure = readText(*object, "version", request.Version)) {
    return errors::Failure(errors::Error(*failure));
  }
  const auto args = object->find("args");
  // A null counts as absent and leaves Args empty.
  if (args != object->end() && !args->is_null()) {
    if (!args->is_array())
      return errors::Failure(errors::Error(wrongKind("args", *args, "an array")));
    for (const auto& arg : *args) {
      if (!arg.is_string())
        return errors::Failure(errors::Error(wrongKind("args", arg, "a string")));
      request.Args.push_back(arg.get<std::string>());
    }
  }
  if (auto failure = readTextMap(*object, "answers", request.Answers)) {
    return errors::Failure(errors::Error(*failure));
  }
  return request;
}

errors::Result<CliResponse> DecodeResponse(std::string_view body) {
  auto object = firstObject(body);
  if (!object) return errors::Failure(object.error());
  CliResponse response;
  // A braced list is evaluated from left to right and in full before the loop starts. With several
  // bad members, the one reported is the first in this list, not the first in the body.
  for (auto failure : {readError(*object, response.Error), readUpgrade(*object, response.Upgrade),
                       readText(*object, "output", response.Output),
                       readTextMap(*object, "message", response.Prompts)}) {
    if (failure) return errors::Failure(errors::Error(*failure));
  }
  return response;
}

errors::Result<CliResponse> DecodeLargeResponse(std::string body) {
  const auto span = plainOutputText(body);
  // The length is that of the last "output" member; if that one is short, the body is read whole
  // even when an earlier one was large.
  if (!span || span->length < kLargeText) return DecodeResponse(body);
  std::string output = body.substr(span->start, span->length);
  // Only the text between the quotes goes, leaving "output":"" so that the body keeps its JSON
  // form. The copy above must be made first, and shrinking then lets the string give up its spare
  // memory before parsing.
  body.erase(span->start, span->length);
  body.shrink_to_fit();
  auto response = DecodeResponse(body);
  // Replaces the empty text that was read from the shortened body.
  if (response) response->Output = std::move(output);
  return response;
}

errors::Result<LoginReply> DecodeLoginReply(std::string_view body) {
  auto object = firstObject(body);
  if (!object) return errors::Failure(object.error());
  LoginReply reply;
  if (auto failure = readError(*object, reply.Error))
    return errors::Failure(errors::Error(*failure));
  if (auto failure = readText(*object, "token", reply.Token))
    return errors::Failure(errors::Error(*failure));
  return reply;
}

}  // namespace cli
