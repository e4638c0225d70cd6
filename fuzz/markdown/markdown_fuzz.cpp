// Markdown as the renderer's markdown function turns it into HTML, read back as a browser reads
// it: valid UTF-8, only the elements and attributes that Markdown itself makes (raw HTML is
// dropped), no event handler, and no address that a browser would run as script or load from a
// file. The same text gives the same HTML twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "pkg/templates/render/render.h"
#include "pkg/text/text.h"
#include "tests/support/html_view.h"

namespace {

const std::set<std::string, std::less<>> kElements = {
    "a",      "blockquote", "br",    "code", "del", "em",    "h1", "h2", "h3",
    "h4",     "h5",         "h6",    "hr",   "img", "li",    "ol", "p",  "pre",
    "strong", "table",      "tbody", "td",   "th",  "thead", "tr", "ul", "input"};
const std::set<std::string, std::less<>> kAttributes = {
    "href", "title", "src", "alt", "align", "type", "checked", "disabled", "start", "class"};

// What the safe options leave out of links and images, as the browser reads the scheme; data:
// is kept only for the image types.
bool unsafeAddress(const std::string& url) {
  const std::string scheme = test_support::UrlScheme(url);
  if (scheme == "javascript" || scheme == "vbscript" || scheme == "file") return true;
  if (scheme != "data") return false;
  const std::string lower = text::AsciiLower(url);
  const bool image = lower.starts_with("data:image/png") || lower.starts_with("data:image/gif") ||
                     lower.starts_with("data:image/jpeg") || lower.starts_with("data:image/webp");
  return !image;
}

void checkHtml(const std::string& html) {
  if (text::ReplaceInvalidUtf8(html) != html) std::abort();
  for (const auto& token : test_support::ReadHtml(html)) {
    if (token.kind != test_support::HtmlToken::Kind::kStartTag &&
        token.kind != test_support::HtmlToken::Kind::kEndTag) {
      continue;
    }
    if (!kElements.contains(token.name)) std::abort();
    for (const auto& attribute : token.attributes) {
      if (!kAttributes.contains(attribute.name)) std::abort();
      if ((attribute.name == "href" || attribute.name == "src") && unsafeAddress(attribute.value)) {
        std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string html = templates::render::Markdown(text);
  checkHtml(html);
  if (templates::render::Markdown(text) != html) std::abort();
  return 0;
}
