// Parses and executes arbitrary template texts over arbitrary data, with and without HTML
// escaping and in the batch's second stage, and checks what comes out: a second run gives the
// same bytes or the same error; the output is valid UTF-8 (the data always is) unless the
// template itself can cut or write bytes; and no action is ever written as text, which shows as
// a '{' in output that neither the data nor the template's text could have put there. Input: one
// byte of mode, the template text, then after a NUL byte the data as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/templates/render/render.h"
#include "pkg/text/text.h"

namespace {

using nlohmann::json;
using templates::render::Error;
using Outcome = std::expected<std::string, Error>;

[[noreturn]] void fail(std::string_view what, std::string_view text, const Outcome& out) {
  std::cerr << "fuzz_render: " << what << "\ntemplate: " << text
            << "\noutput: " << (out ? *out : out.error().Message()) << "\n";
  std::abort();
}

bool holdsObjectOrBrace(const json& value) {
  if (value.is_object()) return true;
  if (value.is_string()) return value.get_ref<const std::string&>().find('{') != std::string::npos;
  if (!value.is_array()) return false;
  for (const json& element : value) {
    if (holdsObjectOrBrace(element)) return true;
  }
  return false;
}

// A '{' in the output can only come from the data (an object printed in a script, a text), from
// the template's text or literals, or from escapes and printf verbs. When none of these can, a
// '{' in the output is an action written as text. Only the delimiters of actions are skipped.
bool braceMeansLeak(std::string_view text, const json& data) {
  std::string rest;
  bool inAction = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inAction && text.substr(i, 2) == "{{") {
      inAction = true;
      ++i;
    } else if (!inAction || quote != 0) {
      rest += c;
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '`' || c == '\'') {
      quote = c;
    } else if (text.substr(i, 2) == "}}") {
      inAction = false;
      ++i;
    } else {
      rest += c;
    }
  }
  return rest.find_first_of("{\\%") == std::string::npos && !holdsObjectOrBrace(data);
}

// Byte escapes in literals and slices of texts may cut characters; nothing else may.
bool mustBeUtf8(std::string_view text) {
  return text.find('\\') == std::string_view::npos && text.find("slice") == std::string_view::npos;
}

void check(std::string_view text, const json& data, const Outcome& first, const Outcome& second,
           bool leakCheck) {
  if (first.has_value() != second.has_value() ||
      (first ? *first != *second : first.error().Message() != second.error().Message())) {
    fail("a second run differs", text, second);
  }
  if (!first) return;
  if (mustBeUtf8(text) && text::FindInvalidUtf8(*first)) fail("invalid UTF-8", text, first);
  if (leakCheck && braceMeansLeak(text, data) && first->find('{') != std::string::npos) {
    fail("an action written as text", text, first);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using templates::render::Delimiters;
  using templates::render::Escaping;
  using templates::render::Limits;
  using templates::render::Set;
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  const unsigned mode = static_cast<unsigned char>(input.front());
  input.remove_prefix(1);
  std::string_view text = input.substr(0, input.find('\0'));
  std::string_view dataText =
      text.size() < input.size() ? input.substr(text.size() + 1) : std::string_view();

  json data = json::parse(dataText, nullptr, false);
  if (data.is_discarded()) {
    data = {{"S", "<b>\"x\"</b> [[.]]"},
            {"N", 3},
            {"L", {1, "a", nullptr}},
            {"R", {"billing"}},
            {"O", {{"K", true}}}};
  }

  const Limits limits{.maxOutputBytes = 1 << 20, .maxSteps = 100'000, .maxTemplateDepth = 20};
  if (mode % 4 == 3) {
    // The batch: the text is the body, whose output is parsed again with "[[" "]]".
    Set body(Escaping::kHtml);
    Set item(Escaping::kHtml);
    body.SetLimits(limits);
    if (!body.Parse("body", text) || !item.Parse("item", "<i>{{.}}</i>")) return 0;
    json batch = {{"S", data}, {"items", {"one", "<two>", "[[three]]"}}};
    auto first = templates::render::RenderBatch(body, "body", item, "item", batch);
    auto second = templates::render::RenderBatch(body, "body", item, "item", batch);
    check(text, batch, first, second, false);
    return 0;
  }
  Set set(mode % 2 == 0 ? Escaping::kHtml : Escaping::kNone,
          mode % 4 == 2 ? Delimiters{"[[", "]]"} : Delimiters{});
  set.SetLimits(limits);
  if (!set.Parse("fuzz", text)) return 0;
  auto first = set.Execute("fuzz", data);
  auto second = set.Execute("fuzz", data);
  check(text, data, first, second, mode % 4 != 2);
  return 0;
}
