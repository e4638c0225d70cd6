// Renders random HTML templates, put together from pieces of markup, script, style and actions,
// once with plain values and once with hostile ones, and reads both back as a browser would: the
// hostile values must not add or remove a tag, an attribute, a script or style token, or give an
// address a scheme that runs code. A template the renderer refuses is fine, with a one-line
// reason. Input: each byte chooses the next piece; the first chooses the hostile value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/one_line.h"
#include "pkg/templates/render/render.h"
#include "tests/support/html_view.h"

namespace {

using nlohmann::json;

constexpr std::string_view kPieces[] = {
    // markup
    "<p>", "</p>", "<b title=\"", "<b title='", "<b title=", "\"", "'", ">", " ", "<", "</", "<!",
    "<!--", "-->", "-", "--", "!", "<a href=\"", "<a href='", "<a href=", "<img srcset=\"",
    "<a ping=\"", "<img src=\"", ", ", " 2x", "?", "#", "&", "&amp;", "&quot;", "&#39;", "&#x22;",
    "&lt;", "javascript:", "https://e.example/", "/p/", "=", "<textarea>", "</textarea>", "<title>",
    "</title>", "<xmp>", "</xmp>", "<svg>", "</svg>", "<b ", "x",
    // script
    "<script>", "</script>", "<b onclick=\"", "<b onclick='", "var v = ", ";", "\n", "(", ")", "[",
    "]", "{", "}", "/", "//", "/*", "*/", "`", "${", "\\", "return ", "a", "1", "+", ".",
    // style
    "<style>", "</style>", "<b style=\"", "color: ", "url(", "font-family: ", "p { ", " }", ":",
    "@import ",
    // actions
    "{{.S}}", "{{.S}}", "{{.S}}", "{{.U}}", "{{.U}}", "{{.N}}", "{{.S | html}}",
    "{{.S | urlquery}}", "{{.S | js}}", "{{if .B}}", "{{else}}", "{{end}}", "{{range .L}}",
    "{{template \"t\" .}}", "{{template \"u\" .}}", "{{with .S}}", "{{.}}", "{{- .S -}}"};

// Further pieces for statements and expressions around '{' and '}', chosen by the bytes past the
// first table so that the seeds keep their meaning.
constexpr std::string_view kScriptPieces[] = {
    // statements, blocks and object literals
    "if (a) ",
    "else ",
    "do ",
    "l: ",
    "=> ",
    " ? ",
    "case ",
    "function f() ",
    "x = function () ",
    "{{.O}}",
    "return\n",
    "a = {",
    "({",
    "class C ",
    "?.",
    "??",
    "}/",
    "default: ",
    "try "};

constexpr std::string_view kDefinitions =
    "{{define \"t\"}}{{.S}}{{end}}{{define \"u\"}}<i title=\"{{.S}}\">{{.U}}</i>{{end}}";

constexpr std::string_view kHostile[] = {
    "\"><script>alert(1)</script>",
    "' onmouseover='alert(1)",
    "x onload=alert(1)",
    "javascript:alert(1)",
    " \t\nJaVa\tScRiPt:alert(1)",
    "\x01javascript:alert(1)",
    "vbscript:x, javascript:alert(1) 2x",
    "data:text/html,<b>",
    "--><script>alert(1)</script><!--",
    "--!",
    "</script><script>alert(1)</script>",
    "</style><script>alert(1)</script>",
    "</textarea><script>alert(1)</script>",
    "</title ><b>",
    "`${alert(1)}`",
    "\";alert(1);//",
    "';alert(1);//",
    "\\\";alert(1);//",
    "*/alert(1)/*",
    "/;alert(1);/",
    "\u2028alert(1)",
    "a=b`c\"d'e<f>g",
    "&quot;);alert(1);//&#39;",
    "&#34;&#x27;&apos;&amp;",
    "red;} b { background: url(javascript:alert(1))",
    "a') url(javascript:alert(1)",
    "\\\"} x { y:\\'",
    "img src=x onerror=alert(1)",
    "!--<script>",
    "<!--<script>",
    "]/;alert(1)//[",
    "1 2x, javascript:alert(1)",
};

json dataWith(const std::string& s, const std::string& u) {
  json item = {{"S", s}, {"U", u}, {"N", 1}, {"B", true}, {"O", {{"k", s}}}};
  json data = item;
  data["L"] = json::array({item, item});
  return data;
}

bool safeScheme(const std::string& url) {
  const std::string scheme = test_support::UrlScheme(url);
  return scheme.empty() || scheme == "http" || scheme == "https" || scheme == "mailto";
}

[[noreturn]] void fail(const std::string& what, const std::string& text, const std::string& plain,
                       const std::string& hostile) {
  std::cerr << what << "\ntemplate: " << text << "\nplain:    " << plain
            << "\nhostile:  " << hostile << "\n";
  std::abort();
}

void check(const std::string& text, const std::string& plain, const std::string& hostile) {
  if (test_support::HtmlShape(plain) != test_support::HtmlShape(hostile)) {
    fail("the hostile value changed the document's shape", text, plain, hostile);
  }
  // An address that runs code may only come from the template itself.
  auto plainUrls = test_support::HtmlUrls(plain);
  for (const std::string& url : test_support::HtmlUrls(hostile)) {
    if (safeScheme(url)) continue;
    const std::string scheme = test_support::UrlScheme(url);
    bool fromTemplate = false;
    for (const std::string& other : plainUrls) {
      fromTemplate = fromTemplate || test_support::UrlScheme(other) == scheme;
    }
    if (!fromTemplate) fail("a value gave an address the scheme " + scheme, text, plain, hostile);
  }
}

std::string_view piece(std::uint8_t byte) {
  if (byte < std::size(kPieces)) return kPieces[byte];
  return kScriptPieces[(byte - std::size(kPieces)) % std::size(kScriptPieces)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using templates::render::Escaping;
  using templates::render::Limits;
  using templates::render::Set;
  if (size < 2 || size > 64) return 0;
  const std::string hostileValue(kHostile[bytes[0] % std::size(kHostile)]);
  std::string text;
  for (std::size_t i = 1; i < size; ++i) text += piece(bytes[i]);

  Set set(Escaping::kHtml);
  set.SetLimits(Limits{.maxOutputBytes = 1 << 16, .maxSteps = 10'000, .maxTemplateDepth = 8});
  if (!set.Parse("defs", kDefinitions) || !set.Parse("page.html", text)) return 0;
  if (auto prepared = set.Prepare("page.html"); !prepared) {
    if (!isOneSafeLine(prepared.error().Message())) {
      fail("a refusal that is not one line: " + prepared.error().Message(), text, "", "");
    }
    return 0;
  }
  // A plain value that every context takes as it is, filters included.
  auto plain = set.Execute("page.html", dataWith("ZgotmplZ", "ZgotmplZ"));
  auto hostile = set.Execute("page.html", dataWith(hostileValue, hostileValue));
  if (!plain || !hostile) return 0;
  check(text, *plain, *hostile);
  return 0;
}
