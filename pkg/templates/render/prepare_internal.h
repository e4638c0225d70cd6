// Preparing an HTML template for execution: its text is followed through every branch, loop and
// called template to the context each value lands in, before anything is written. What cannot
// be escaped safely (branches that end in different contexts, an action whose place a browser
// could read two ways, a template that ends inside a tag) is refused with one line. Internal to
// the renderer.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pkg/templates/render/context_internal.h"
#include "pkg/templates/render/parse_internal.h"

namespace templates::render {

using Trees = std::map<std::string, Tree, std::less<>>;

struct ActionPlan {
  Context context;  // where the value lands
  // The pipeline ends in html, urlquery or js, which the context's own escaping covers: that
  // command runs as print, so the value is escaped once.
  bool printLast = false;
  // The pipeline ends in "| html" inside an event handler, whose attribute escaping is what
  // html would do: that command is left out, so the value keeps its type in the script.
  bool dropLast = false;
};

// One template as prepared for one context it is called in.
struct Variant {
  const Tree* tree = nullptr;
  std::unordered_map<const Node*, ActionPlan> actions;
  std::unordered_map<const Node*, const Variant*> calls;  // {{template}} nodes
  std::unordered_map<const Node*, std::string> texts;     // text nodes written otherwise
};

// Every variant that executing one template may reach.
struct Plan {
  std::vector<std::unique_ptr<Variant>> variants;
  const Variant* entry = nullptr;
};

// Prepares `entry` of `trees`, whose output starts in element text and must end there. Called
// templates nest at most `maxDepth` deep. The error is one line naming the template, its line and
// column, and the reason.
std::expected<std::shared_ptr<const Plan>, std::string> Prepare(const Trees& trees,
                                                                const Tree& entry, int maxDepth);

}  // namespace templates::render
