// The catalogue's members rendered through the store with hostile data: the member's sample data
// with every text in it replaced by texts of the input, each followed by markup that tries to
// break out of wherever the text lands. The first two bytes pick the member; the rest are the
// texts, split at NUL bytes. The rendering must succeed whenever the sample data renders (only
// texts changed), and in an HTML member the markup must stay text: no element or attribute of
// its own, and no address that would run script. A failure is one line of valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/one_line.h"
#include "pkg/templates/fs_generated.h"
#include "pkg/templates/render/render.h"
#include "pkg/templates/samples/samples.h"
#include "pkg/text/text.h"
#include "tests/support/html_view.h"

namespace {

using nlohmann::json;

constexpr std::string_view kBreakOut = "\"'></textarea></script><x-hostile x-hostile=1>";

std::vector<std::string> membersOf(const templates::FS& store) {
  std::vector<std::string> members;
  for (const auto& entry : store.Entries()) {
    if (!entry.info->IsDir()) members.emplace_back(entry.path);
  }
  return members;
}

std::vector<std::string> textsOf(std::string_view input) {
  std::vector<std::string> texts;
  while (!input.empty() && texts.size() < 32) {
    const auto end = input.find('\0');
    texts.push_back(text::ReplaceInvalidUtf8(input.substr(0, end)) + std::string(kBreakOut));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  if (texts.empty()) texts.emplace_back(kBreakOut);
  return texts;
}

void replaceTexts(json& value, const std::vector<std::string>& texts, std::size_t& next) {
  if (value.is_string()) {
    value = texts[next++ % texts.size()];
  } else if (value.is_structured()) {
    for (auto& element : value) replaceTexts(element, texts, next);
  }
}

void checkHtml(const std::string& html) {
  for (const auto& token : test_support::ReadHtml(html)) {
    if (token.name == "x-hostile") std::abort();
    for (const auto& attribute : token.attributes) {
      if (attribute.name == "x-hostile") std::abort();
    }
  }
  for (const std::string& url : test_support::HtmlUrls(html)) {
    const std::string scheme = test_support::UrlScheme(url);
    if (scheme == "javascript" || scheme == "vbscript") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> members = membersOf(templates::TemplateFS);
  if (size < 2) return 0;
  const std::string& path = members[(data[0] << 8 | data[1]) % members.size()];
  auto sample = templates::samples::For(path);
  if (!sample) std::abort();
  const auto benign = templates::render::RenderMember(templates::TemplateFS, path, *sample);

  json hostile = *sample;
  std::size_t next = 0;
  replaceTexts(hostile, textsOf({reinterpret_cast<const char*>(data) + 2, size - 2}), next);
  const auto rendered = templates::render::RenderMember(templates::TemplateFS, path, hostile);
  if (!rendered) {
    if (benign || !isOneSafeLine(rendered.error().Message())) std::abort();
    return 0;
  }
  if (templates::render::EscapingFor(path) == templates::render::Escaping::kHtml) {
    checkHtml(*rendered);
  }
  return 0;
}
