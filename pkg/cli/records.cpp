#include "pkg/cli/records.h"

#include <nlohmann/json.hpp>

#include "pkg/text/text.h"

namespace cli {

namespace {

using nlohmann::json;

bool needsEscape(unsigned char c) {
  return c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
}

void appendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for (size_t at = 0; at < text.size();) {
    // Plain runs, the bulk of any text, are copied at once.
    size_t end = at;
    while (end < text.size() && !needsEscape(static_cast<unsigned char>(text[end]))) ++end;
    out.append(text, at, end - at);
    at = end;
    if (at == text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) {
      const size_t length = text::Utf8SequenceLength(text.substr(at));
      if (length == 0) {
        out += "\\ufffd";
        ++at;
      } else {
        out.append(text, at, length);
        at += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // <, > and & too, which keeps the text safe to embed in HTML.
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    ++at;
  }
  out += '"';
}

// Writes members of one object in the order they are added, with commas between them.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  void key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    appendQuoted(out_, name);
    out_ += ':';
  }
  void text(std::string_view name, std::string_view value) {
    key(name);
    appendQuoted(out_, value);
  }
  void textMap(std::string_view name, const std::map<std::string, std::string>& values) {
    key(name);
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

// The first JSON value of body, which must be an object.
std::expected<json, std::string> firstObject(std::string_view body) {
  json value;
  try {
    nlohmann::detail::json_sax_dom_parser<json> builder(value, true);
    json::sax_parse(body.begin(), body.end(), &builder, json::input_format_t::json,
                    /*strict=*/false);
  } catch (const json::exception& exception) {
    return std::unexpected(text::JsonParserMessage(exception.what()));
  }
  if (!value.is_object()) {
    return std::unexpected(std::string("JSON value is ") + value.type_name() + ", not an object");
  }
  return value;
}

std::string wrongKind(std::string_view key, const json& value, std::string_view wanted) {
  return "JSON key " + text::Quoted(key) + " holds " + value.type_name() + ", not " +
         std::string(wanted);
}

// Each reader leaves its target unchanged for an absent key or null, as a missing value.
std::optional<std::string> readText(const json& object, std::string_view key, std::string& target) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return wrongKind(key, *found, "a string");
  target = found->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> readTextMap(const json& object, std::string_view key,
                                       std::map<std::string, std::string>& target) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_object()) return wrongKind(key, *found, "an object");
  for (const auto& [entryKey, entryValue] : found->items()) {
    if (!entryValue.is_string()) return wrongKind(entryKey, entryValue, "a string");
    target[entryKey] = entryValue.get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> readError(const json& object, std::optional<CliError>& target) {
  const auto found = object.find("error");
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_object()) return wrongKind("error", *found, "an object");
  CliError error;
  if (auto failure = readText(*found, "message", error.Message)) return failure;
  target = std::move(error);
  return std::nullopt;
}

std::optional<std::string> readUpgrade(const json& object, std::optional<CliUpgrade>& target) {
  const auto found = object.find("upgrade");
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_object()) return wrongKind("upgrade", *found, "an object");
  CliUpgrade upgrade;
  if (auto failure = readText(*found, "version", upgrade.Version)) return failure;
  if (auto failure = readText(*found, "url", upgrade.URL)) return failure;
  target = std::move(upgrade);
  return std::nullopt;
}

}  // namespace

std::string QuoteJSON(std::string_view text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

std::string EncodeRequest(const CliRequest& request) {
  std::string out;
  ObjectWriter writer(out);
  writer.text("version", request.Version);
  writer.key("args");
  out += '[';
  for (size_t index = 0; index < request.Args.size(); ++index) {
    if (index > 0) out += ',';
    appendQuoted(out, request.Args[index]);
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
  writer.text("token", reply.Token);
  writer.close();
  return out;
}

std::expected<CliRequest, std::string> DecodeRequest(std::string_view body) {
  auto object = firstObject(body);
  if (!object) return std::unexpected(object.error());
  CliRequest request;
  if (auto failure = readText(*object, "version", request.Version)) {
    return std::unexpected(*failure);
  }
  const auto args = object->find("args");
  if (args != object->end() && !args->is_null()) {
    if (!args->is_array()) return std::unexpected(wrongKind("args", *args, "an array"));
    for (const auto& arg : *args) {
      if (!arg.is_string()) return std::unexpected(wrongKind("args", arg, "a string"));
      request.Args.push_back(arg.get<std::string>());
    }
  }
  if (auto failure = readTextMap(*object, "answers", request.Answers)) {
    return std::unexpected(*failure);
  }
  return request;
}

std::expected<CliResponse, std::string> DecodeResponse(std::string_view body) {
  auto object = firstObject(body);
  if (!object) return std::unexpected(object.error());
  CliResponse response;
  for (auto failure : {readError(*object, response.Error), readUpgrade(*object, response.Upgrade),
                       readText(*object, "output", response.Output),
                       readTextMap(*object, "message", response.Prompts)}) {
    if (failure) return std::unexpected(*failure);
  }
  return response;
}

std::expected<LoginReply, std::string> DecodeLoginReply(std::string_view body) {
  auto object = firstObject(body);
  if (!object) return std::unexpected(object.error());
  LoginReply reply;
  if (auto failure = readError(*object, reply.Error)) return std::unexpected(*failure);
  if (auto failure = readText(*object, "token", reply.Token)) return std::unexpected(*failure);
  return reply;
}

}  // namespace cli
