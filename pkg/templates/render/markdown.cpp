#include <cstdlib>
#include <mutex>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include "pkg/templates/render/render.h"
#include "pkg/text/text.h"

namespace templates::render {

std::string Markdown(std::string_view text) {
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  // The default options are the safe ones: raw HTML and javascript:, vbscript:, file: and
  // data: links (other than images) are left out of the output.
  const int options = CMARK_OPT_DEFAULT;
  cmark_parser* parser = cmark_parser_new(options);
  for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"}) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser, extension);
    }
  }
  // The parser passes some malformed bytes through to the HTML; a page is UTF-8 throughout.
  const std::string valid = text::ReplaceInvalidUtf8(text);
  cmark_parser_feed(parser, valid.data(), valid.size());
  cmark_node* document = cmark_parser_finish(parser);
  char* html = cmark_render_html(document, options, cmark_parser_get_syntax_extensions(parser));
  std::string out = html == nullptr ? std::string() : std::string(html);
  std::free(html);
  cmark_node_free(document);
  cmark_parser_free(parser);
  return out;
}

}  // namespace templates::render
