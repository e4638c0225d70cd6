// The template renderer: parses sets of named templates in the catalogue's template language
// and executes them over JSON data, escaping HTML members by context.
//
//   templates::render::Set set(templates::render::Escaping::kHtml);
//   if (auto parsed = set.Parse("page", "<a href=\"{{.url}}\">{{.name}}</a>"); !parsed) ...
//   auto page = set.Execute("page", {{"url", "https://example.com/?q=1"}, {"name", "<b>"}});
//   if (!page) std::cerr << page.error().Message() << '\n';  // names template, line and column
//
// A parsed Set is immutable; Execute may run on many threads at once.
//
// The language: text with actions between delimiters ("{{" and "}}" by default); trim markers
// "{{- " and " -}}"; comments "{{/* */}}"; fields and field chains on dot, "$" and variables;
// if / else if / else, with, range (with else, break and continue), define, template, block;
// pipelines with "|"; parenthesised calls; the functions and, or, not, len, index, print,
// printf, println, eq, ne, lt, le, gt, ge, html, js, urlquery and markdown, plus any that the
// set is given; a method call on a role set ($roles.Contains "billing").
//
// Values are JSON. A value is false when it is null, false, zero, an empty text, an empty
// array or an empty object. A field that the data lacks is null and prints as nothing.
//
// The language and its HTML escaping are those of Go's text/template and html/template (as of
// Go 1.19), number literals, printf verbs (%T naming types as decoded JSON has them) and the js
// and urlquery escapes included. Kept apart from them on purpose:
// - HTML, JS and CSS comments of the template's own text stay as written (mail clients read
//   conditional comments); values inside them are left out.
// - A '<' of the template's own text that starts no tag is written as it stands, not as "&lt;".
// - A missing value prints as nothing, not as "<no value>".
// - A value inside a JS template literal is escaped for it instead of being refused.
// - Stricter refusals: a value in the bare CSS of a style attribute that is not a plain word,
//   in an unquoted srcset and after "//" in a style becomes "ZgotmplZ"; html, urlquery and js
//   that end a pipeline run as print where the context's escaping does what they would.
//   Script text that cannot compile is refused where it decides a value's context ('?' where
//   an operand is expected, a statement's keyword inside an expression, a function's
//   parameters without a body), and so is srcset text right after a value's candidates that
//   is not a blank or ','.
// - Branches that end at different points between a tag's name and its attributes are joined
//   only when the text after them brings both to the same context.
// - Whole numbers of the data print as integers (Go's decoded JSON has only float64: "1e+09");
//   urlquery writes a space as "%20", not "+".
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/errors/errors.h"
#include "pkg/templates/fs.h"

namespace templates::render {

// A parse or execution failure: the libraries' one error value, whose message is one line that
// names the template, its line and column.
using Error = errors::Error;

enum class Escaping {
  kNone,  // output as printed: .txt and .md members
  kHtml,  // values escaped for the HTML context they land in: .html members
};

// kHtml for a name that ends in ".html", kNone otherwise.
Escaping EscapingFor(std::string_view file_name);

struct Delimiters {
  std::string left = "{{";
  std::string right = "}}";
};

// A function that templates may call; it receives its evaluated arguments and returns a value
// or a one-line error.
using Function =
    std::function<std::expected<nlohmann::json, std::string>(std::span<const nlohmann::json>)>;

// Limits that keep hostile templates and data from exhausting the process.
struct Limits {
  std::size_t maxOutputBytes = 64u << 20;
  std::size_t maxSteps = 50'000'000;  // statements and range iterations of one execution
  int maxTemplateDepth = 100;         // nested {{template}} calls
};

// A set of named templates that may call each other. Functions must be added before the
// texts that call them are parsed. A Set is immutable once parsed; Execute may run on many
// threads at once.
class Set {
 public:
  explicit Set(Escaping escaping, Delimiters delimiters = {});
  ~Set();
  Set(Set&&) noexcept;
  Set& operator=(Set&&) noexcept;

  void AddFunction(std::string name, Function function);
  void SetLimits(const Limits& limits);
  const Limits& GetLimits() const;
  // For output that is parsed again as a template with `nextStage` delimiters: each left
  // delimiter inside a printed value is written as an action that prints it, so that values
  // never turn into actions of the next stage.
  void ProtectDelimiters(Delimiters nextStage);

  // Parses `text` as the template `name` together with the templates it defines. A later
  // non-empty definition of a name replaces an earlier one; within one text, a name may be
  // defined only once.
  errors::Result<void> Parse(std::string_view name, std::string_view text);

  bool Defines(std::string_view name) const;

  // Prepares the template `name` for execution, once: for HTML, each value's context is worked
  // out through every branch and called template, and a template that cannot be escaped safely
  // is refused with one line naming the template, its line and the reason. Execute prepares
  // what it runs; a later Parse drops what was prepared.
  errors::Result<void> Prepare(std::string_view name) const;
  Escaping GetEscaping() const;

  errors::Result<std::string> Execute(std::string_view name,
                                            const nlohmann::json& data) const;

  struct Impl;

 private:
  friend struct SetAccess;  // the renderer's own functions, which return parts of their data
  std::unique_ptr<Impl> impl_;
};

// Markdown to HTML with the GitHub extensions; raw HTML and unsafe link schemes are dropped.
std::string Markdown(std::string_view text);

// The batch mail in two stages. `item` renders each element of data["items"] (none when
// absent); `body` renders the data with text between "[[" and "]]" passed through; that output
// is then executed as a template with "[[" "]]" actions, where `items n` gives the first n item
// texts and `rest n` the ones after them. Values printed by the first stage never become
// actions of the second.
errors::Result<std::string> RenderBatch(Set& body, std::string_view bodyName, const Set& item,
                                              std::string_view itemName,
                                              const nlohmann::json& data);

// Members of a template store (the catalogue is TemplateFS).

// Loads a member of the store with the named templates it uses: a mail member with the mail
// header and footers of its directory, an issue member with the partials of its variant,
// anything else alone. The member itself is named by its base name.
errors::Result<Set> LoadMember(const FS& store, std::string_view path);

// True for the batch body members, which RenderMember renders in two stages.
bool IsBatchBody(std::string_view path);

// Renders a member of the store with its set. For a batch body, data["items"] holds the data
// of each issue, rendered with the item template of the same variant.
errors::Result<std::string> RenderMember(const FS& store, std::string_view path,
                                               const nlohmann::json& data);

}  // namespace templates::render
