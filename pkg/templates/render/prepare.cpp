// Follows a template's text through its branches, loops and calls to the context of every
// value, and refuses what cannot be escaped safely before anything is written.
#include "pkg/templates/render/prepare_internal.h"

#include <stdexcept>
#include <utility>

#include "pkg/templates/render/escape_internal.h"

namespace templates::render {
namespace {

// Enough for any real page; a template set that needs more contexts is refused.
constexpr std::size_t kMaxVariants = 10'000;
// A loop whose context has not settled after this many passes never will.
constexpr int kMaxLoopPasses = 4;

// A step of the preparation, or the reason the template is refused (made an Error, with the
// template's name and line, where the refusal leaves the preparation).
template <typename T>
using Refusable = std::expected<T, std::string>;

struct Prepared {
  Variant* variant = nullptr;
  Context end;
};

// A template being prepared; a call of it from inside is assumed to end where it started.
struct InProgress {
  Variant* variant = nullptr;
  bool recursive = false;
};

// Where {{break}} and {{continue}} leave the innermost range.
struct Loop {
  std::vector<Context> breaks;
  std::vector<Context> continues;
};

bool isMarkupStart(Html html) {
  return html == Html::kTagOpen || html == Html::kEndTagOpen || html == Html::kMarkupDeclaration ||
         html == Html::kTagName;
}

// The node's end in its source, for a message about how a template ends.
std::size_t endOf(const Node& list) {
  if (list.children.empty()) return list.pos;
  const Node& last = list.children.back();
  return last.kind == NodeKind::kText ? last.pos + last.text.size() : last.pos;
}

class Preparer {
 public:
  Preparer(const Trees& trees, int maxDepth) : trees_(trees), maxDepth_(maxDepth) {}

  Refusable<std::shared_ptr<const Plan>> Run(const Tree& entry) {
    tree_ = &entry;
    auto prepared = prepare(entry, Context{}, entry.root.pos);
    if (!prepared) return std::unexpected(prepared.error());
    if (prepared->end.html != Html::kText) {
      return refuse(endOf(entry.root), "ends inside " + Describe(prepared->end));
    }
    plan_->entry = prepared->variant;
    return plan_;
  }

 private:
  std::unexpected<std::string> refuse(std::size_t pos, const std::string& reason) const {
    std::string where = tree_->name == tree_->parseName ? "" : "in \"" + tree_->name + "\": ";
    return std::unexpected("template: " + Location(tree_->parseName, *tree_->source, pos) + ": " +
                           where + reason);
  }

  static std::string keyOf(const Tree& tree, const Context& context) {
    return tree.name + '\n' + context.Key();
  }

  // The variant of `tree` for `start`, prepared once, and the context its output ends in.
  Refusable<Prepared> prepare(const Tree& tree, const Context& start, std::size_t callPos) {
    const std::string key = keyOf(tree, start);
    if (auto done = done_.find(key); done != done_.end()) return done->second;
    if (auto open = inProgress_.find(key); open != inProgress_.end()) {
      open->second.recursive = true;
      return Prepared{open->second.variant, start};
    }
    if (depth_ > maxDepth_ || plan_->variants.size() >= kMaxVariants) {
      return refuse(callPos, "templates call each other too deeply to be prepared");
    }
    plan_->variants.push_back(std::make_unique<Variant>());
    Variant& variant = *plan_->variants.back();
    variant.tree = &tree;
    inProgress_[key] = InProgress{&variant};
    auto end = body(variant, start);
    const bool recursive = inProgress_[key].recursive;
    inProgress_.erase(key);
    if (!end) return std::unexpected(end.error());
    if (recursive && *end != start) {
      return refuse(callPos, "the output context of template \"" + tree.name +
                                 "\" cannot be computed: it calls itself and ends in " +
                                 Describe(*end) + ", not in " + Describe(start));
    }
    return done_[key] = Prepared{&variant, *end};
  }

  Refusable<Context> body(Variant& variant, const Context& start) {
    const Tree* savedTree = std::exchange(tree_, variant.tree);
    auto savedLoops = std::exchange(loops_, {});
    ++depth_;
    auto end = list(variant, variant.tree->root, start);
    --depth_;
    loops_ = std::move(savedLoops);
    tree_ = savedTree;
    return end;
  }

  Refusable<Context> list(Variant& variant, const Node& list, Context context) {
    const Node* previous = nullptr;
    Context beforePrevious;
    for (std::size_t k = 0; k < list.children.size(); ++k) {
      const Node& child = list.children[k];
      if (context.html == Html::kUnreachable) break;
      Context before = context;
      following_ = k + 1 < list.children.size() ? &list.children[k + 1] : nullptr;
      auto after = node(variant, child, std::move(context), previous, beforePrevious);
      if (!after) return after;
      context = std::move(*after);
      previous = &child;
      beforePrevious = std::move(before);
      if (std::exchange(tookFollowing_, false)) {
        // The branches met in the text after them, which has been read: an action after it
        // has no single context to read that text from again.
        variant.texts.erase(&list.children[++k]);
        previous = nullptr;
      }
    }
    return context;
  }

  Refusable<Context> node(Variant& variant, const Node& node, Context context, const Node* previous,
                       const Context& beforePrevious) {
    switch (node.kind) {
      case NodeKind::kText:
        variant.texts.erase(&node);  // written otherwise only if an action after it says so
        return text(node, node.text, std::move(context));
      case NodeKind::kAction:
        return action(variant, node, std::move(context), previous, beforePrevious);
      case NodeKind::kIf:
      case NodeKind::kWith:
        return branches(variant, node, context);
      case NodeKind::kRange:
        return range(variant, node, context);
      case NodeKind::kTemplate:
        return call(variant, node, std::move(context));
      case NodeKind::kBreak:
      case NodeKind::kContinue:
        return leaveLoop(node, std::move(context));
      default:
        throw std::logic_error("templates: a statement of an unknown kind");
    }
  }

  Refusable<Context> text(const Node& node, std::string_view text, Context context) {
    if (auto refusal = Advance(context, text)) {
      return refuse(node.pos + refusal->offset, refusal->reason);
    }
    return context;
  }

  Refusable<Context> action(Variant& variant, const Node& node, Context context, const Node* previous,
                         const Context& beforePrevious) {
    const bool prints = node.pipe->names.empty();  // a declaration prints nothing
    // A value right after "=" starts an unquoted attribute value, and is escaped as one.
    if (prints && context.html == Html::kBeforeValue) StartValue(context, Quote::kNone);
    auto printLast = escapersOf(*node.pipe, context);
    if (!printLast) return std::unexpected(printLast.error());
    if (!prints) return context;
    auto settled = settle(variant, node, std::move(context), previous, beforePrevious);
    if (!settled) return settled;
    if (auto reason = ValueRefusal(*settled)) return refuse(node.pos, *reason);
    variant.actions[&node] =
        ActionPlan{*settled, *printLast, endsInHandlerHtml(*node.pipe, *settled)};
    return AfterValue(*settled);
  }

  // html and urlquery may only end a pipeline; at its end, they and js run as print where the
  // context's escaping already does what they would.
  Refusable<bool> escapersOf(const Node& pipe, const Context& context) const {
    bool printLast = false;
    for (std::size_t i = 0; i < pipe.children.size(); ++i) {
      const Node& first = pipe.children[i].children.front();
      if (first.kind != NodeKind::kIdentifier) continue;
      const std::string& name = first.text;
      const bool last = i + 1 == pipe.children.size();
      if (!last && (name == "html" || name == "urlquery")) {
        return refuse(first.pos, name + " may only be the last command of a pipeline");
      }
      if (last) {
        printLast = name == "html" || (name == "urlquery" && InUrlQuery(context)) ||
                    (name == "js" && InScript(context));
      }
    }
    return printLast;
  }

  static bool endsInHandlerHtml(const Node& pipe, const Context& context) {
    if (context.html != Html::kValue || context.attribute != Attribute::kScript ||
        pipe.children.size() < 2) {
      return false;
    }
    const Node& last = pipe.children.back();
    return last.children.size() == 1 && last.children.front().kind == NodeKind::kIdentifier &&
           last.children.front().text == "html";
  }

  // A value right after "<", "</", "<!" or in a tag's name would write markup: the '<' is
  // written as "&lt;" instead, so it stays text. The same for the start of an end tag inside
  // title and textarea; inside script and style that is refused.
  Refusable<Context> settle(Variant& variant, const Node& node, Context context, const Node* previous,
                         const Context& beforePrevious) {
    std::string rewritten;
    while (isMarkupStart(context.html) || (context.html == Html::kContent && context.pending > 0)) {
      if (context.html == Html::kContent &&
          (context.element == Element::kScript || context.element == Element::kStyle)) {
        return refuse(node.pos, "an action follows '<' in " + Describe(context));
      }
      if (previous == nullptr || previous->kind != NodeKind::kText) {
        return refuse(node.pos, "an action in " + Describe(context));
      }
      const std::string& before = rewritten.empty() ? previous->text : rewritten;
      if (!endsInMarkup(before, context.pending)) {
        return refuse(node.pos, "an action in " + Describe(context));
      }
      const std::size_t lt = before.size() - context.pending;
      rewritten = before.substr(0, lt) + "&lt;" + before.substr(lt + 1);
      // The text may hold a '<' before that one that still starts a tag.
      auto after = text(*previous, rewritten, beforePrevious);
      if (!after) return after;
      context = std::move(*after);
    }
    if (!rewritten.empty()) variant.texts[previous] = std::move(rewritten);
    return context;
  }

  // Whether `text` ends with the `held` characters from a '<' on.
  static bool endsInMarkup(const std::string& text, std::size_t held) {
    return held != kUnknownLength && held > 0 && text.size() >= held &&
           text[text.size() - held] == '<';
  }

  Refusable<Context> branches(Variant& variant, const Node& node, const Context& context) {
    const Node* following = following_;
    auto then = list(variant, *node.list, context);
    if (!then) return then;
    Refusable<Context> otherwise = context;
    if (node.elseList) otherwise = list(variant, *node.elseList, context);
    if (!otherwise) return otherwise;
    if (auto joined = Join(*then, *otherwise)) return *joined;
    if (auto met = meetInText(*then, *otherwise, following)) {
      tookFollowing_ = true;
      return *met;
    }
    const char* keyword = node.kind == NodeKind::kIf ? "{{if}}" : "{{with}}";
    return refuse(node.pos, std::string(keyword) + " branches end in " +
                                DescribeDifference(*then, *otherwise));
  }

  // Branches that stop at different points between a tag's name and its attributes, as in
  // <input{{if .T}} checked{{end}} name=n>, are read the same way once the text after them
  // has ended the name: they meet if that text leaves both in the same context.
  static std::optional<Context> meetInText(Context a, Context b, const Node* following) {
    if (!betweenAttributes(a) || !betweenAttributes(b) || following == nullptr ||
        following->kind != NodeKind::kText) {
      return std::nullopt;
    }
    if (Advance(a, following->text) || Advance(b, following->text)) return std::nullopt;
    return Join(a, b);
  }

  // The text is read from both contexts as it is, so where it leaves them alike, everything
  // after it is read alike: "<scrip{{if .T}} a{{end}}t>" stays refused.
  static bool betweenAttributes(const Context& context) {
    return context.html == Html::kTagName || context.html == Html::kBeforeAttributeName ||
           context.html == Html::kAttributeName || context.html == Html::kAfterAttributeName;
  }

  Refusable<Context> range(Variant& variant, const Node& node, const Context& context) {
    loops_.emplace_back();
    auto start = loopStart(variant, node, context);
    if (!start) return start;
    std::optional<Context> end = *start;
    for (const Context& exit : loops_.back().breaks) {
      if (end) end = Join(*end, exit);
    }
    loops_.pop_back();
    if (!end) return refuse(node.pos, "{{break}} leaves {{range}} in a different context");
    if (!node.elseList) return *end;
    auto otherwise = list(variant, *node.elseList, context);
    if (!otherwise) return otherwise;
    if (auto joined = Join(*end, *otherwise)) return *joined;
    return refuse(node.pos,
                  "{{range}} and its {{else}} end in " + DescribeDifference(*end, *otherwise));
  }

  // The context every pass of the body starts in: the one before the range, joined with where
  // the body (or a continue) ends, until that settles.
  Refusable<Context> loopStart(Variant& variant, const Node& node, const Context& before) {
    Context start = before;
    for (int pass = 0; pass < kMaxLoopPasses; ++pass) {
      loops_.back() = Loop{};
      auto end = list(variant, *node.list, start);
      if (!end) return end;
      std::optional<Context> next = *end;
      for (const Context& exit : loops_.back().continues) {
        if (next) next = Join(*next, exit);
      }
      if (!next) return refuse(node.pos, "{{continue}} leaves {{range}} in a different context");
      std::optional<Context> joined = Join(before, *next);
      if (!joined) {
        return refuse(node.pos, "{{range}} body changes the context it loops in: it ends in " +
                                    Describe(*next) + ", not in " + Describe(before));
      }
      if (*joined == start) return start;
      start = std::move(*joined);
    }
    return refuse(node.pos, "{{range}} body changes the context it loops in");
  }

  Refusable<Context> leaveLoop(const Node& node, Context context) {
    if (loops_.empty()) throw std::logic_error("templates: {{break}} outside {{range}}");
    auto& exits = node.kind == NodeKind::kBreak ? loops_.back().breaks : loops_.back().continues;
    exits.push_back(std::move(context));
    Context unreachable;
    unreachable.html = Html::kUnreachable;
    return unreachable;
  }

  Refusable<Context> call(Variant& variant, const Node& node, Context context) {
    auto found = trees_.find(node.text);
    if (found == trees_.end()) return refuse(node.pos, "no such template \"" + node.text + "\"");
    auto prepared = prepare(found->second, context, node.pos);
    if (!prepared) return std::unexpected(prepared.error());
    variant.calls[&node] = prepared->variant;
    return prepared->end;
  }

  const Trees& trees_;
  const int maxDepth_;
  std::shared_ptr<Plan> plan_ = std::make_shared<Plan>();
  std::map<std::string, Prepared> done_;
  std::map<std::string, InProgress> inProgress_;
  std::vector<Loop> loops_;
  const Tree* tree_ = nullptr;
  int depth_ = 0;
  const Node* following_ = nullptr;  // the statement after the one being prepared
  bool tookFollowing_ = false;       // branches were joined after reading that statement
};

}  // namespace

std::expected<std::shared_ptr<const Plan>, std::string> Prepare(const Trees& trees,
                                                                const Tree& entry, int maxDepth) {
  return Preparer(trees, maxDepth).Run(entry);
}

}  // namespace templates::render
