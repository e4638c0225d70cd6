// Parses and executes arbitrary template texts over arbitrary data, with and without HTML
// escaping and in the batch's second stage. Input: one byte of mode, the template text, then
// after a NUL byte the data as JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/templates/render/render.h"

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

  nlohmann::json data = nlohmann::json::parse(dataText, nullptr, false);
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
    nlohmann::json batch = {{"S", data}, {"items", {"one", "<two>", "[[three]]"}}};
    (void)templates::render::RenderBatch(body, "body", item, "item", batch);
    return 0;
  }
  Set set(mode % 2 == 0 ? Escaping::kHtml : Escaping::kNone,
          mode % 4 == 2 ? Delimiters{"[[", "]]"} : Delimiters{});
  set.SetLimits(limits);
  if (!set.Parse("fuzz", text)) return 0;
  (void)set.Execute("fuzz", data);
  return 0;
}
