// Members of the template store with the named templates they use, and the batch mail.
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <vector>

#include "pkg/templates/fs.h"
#include "pkg/templates/render/render.h"
#include "pkg/templates/render/value_internal.h"

namespace templates::render {
namespace {

using json = nlohmann::json;

// The result is a view into the argument, so the argument must outlive it. A path without a slash
// comes back whole, and one ending in a slash gives an empty name.
std::string_view baseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A path with no slash, or with its only slash in front, gives "/" rather than an empty view:
// "/a.html" gives "/", "/x/a.html" gives "/x". Like baseName, it borrows from the argument.
std::string_view directoryOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos || slash == 0 ? std::string_view("/")
                                                       : path.substr(0, slash);
}

errors::Result<std::string> readMember(const FS& store, std::string_view path) {
  auto opened = store.Open(path);
  if (!opened) return std::unexpected(opened.error());
  OpenedFile& file = **opened;
  if (file.Stat().IsDir()) return std::unexpected(Error{std::string(path) + " is a directory"});
  std::string text;
  // The size only reserves space; the loop below decides how much text there is.
  text.reserve(static_cast<std::size_t>(file.Stat().Size()));
  std::array<char, 16384> buffer;
  while (true) {
    ReadResult read = file.Read(buffer);
    // The bytes are taken before the error is looked at, so data that arrives together with the
    // end mark is kept.
    text.append(buffer.data(), read.count);
    if (read.error == EndOfData()) break;
    if (read.error) {
      return std::unexpected(Error{std::string(path) + ": " + std::string(read.error.Message())});
    }
    // A read that gives neither bytes nor an error ends the loop too, which would otherwise spin
    // forever.
    if (read.count == 0) break;
  }
  return text;
}

// Gives bare names without the directory, in the order Readdir lists them, and leaves
// subdirectories out.
errors::Result<std::vector<std::string>> listDirectory(const FS& store,
                                                             std::string_view path) {
  auto opened = store.Open(path);
  if (!opened) return std::unexpected(opened.error());
  ReaddirResult listing = (*opened)->Readdir(0);
  if (listing.error) return std::unexpected(listing.error);
  std::vector<std::string> names;
  for (const EntryInfo* entry : listing.entries) {
    if (!entry->IsDir()) names.emplace_back(entry->Name());
  }
  return names;
}

// Includes the dot and looks only at the last one: "a.tpl.html" gives ".html". A name without a
// dot gives an empty view.
std::string_view extensionOf(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// The paths whose definitions a member uses, besides its own.
errors::Result<std::vector<std::string>> companionsOf(const FS& store,
                                                            const std::string& path) {
  std::string_view directory = directoryOf(path);
  std::string_view name = baseName(path);
  std::string_view extension = extensionOf(name);
  std::vector<std::string> companions;
  if (baseName(directory) == "notifications" && (extension == ".html" || extension == ".txt")) {
    for (std::string_view piece : {"mail-header", "mail-footer", "mail-footer-no-links"}) {
      std::string companion =
          std::string(directory) + "/" + std::string(piece) + std::string(extension);
      // A mail piece that is absent from the store is skipped without an error, and a piece that
      // is itself the member is not its own companion.
      if (companion != path && store.Lookup(companion) != nullptr) {
        companions.push_back(std::move(companion));
      }
    }
    return companions;
  }
  bool inIssues = baseName(directory) == "issues";
  bool inPartials =
      baseName(directory) == "partials" && baseName(directoryOf(directory)) == "issues";
  if ((inIssues || inPartials) && name.find(".tpl.") != std::string_view::npos) {
    std::string partials =
        inPartials ? std::string(directory) : std::string(directory) + "/partials";
    // Having no partials directory is normal and leaves the list empty, while one that exists but
    // cannot be listed fails the load.
    if (store.Lookup(partials) == nullptr) return companions;
    auto names = listDirectory(store, partials);
    if (!names) return std::unexpected(names.error());
    // Keeps the formats apart: a member ending in ".tpl.txt" takes only partials ending in
    // ".tpl.txt", never the ".tpl.html" ones.
    std::string variant = ".tpl" + std::string(extension);
    for (const auto& partial : *names) {
      std::string companion = partials + "/" + partial;
      if (partial.ends_with(variant) && companion != path)
        companions.push_back(std::move(companion));
    }
  }
  return companions;
}

std::expected<std::size_t, std::string> countOf(std::span<const Value> args) {
  if (args.size() != 1)
    return std::unexpected("want 1 argument, got " + std::to_string(args.size()));
  const json& n = args[0].Json();
  // The unsigned test comes first because a count above the int64 range would turn negative when
  // read as signed and be refused. A floating-point number such as 2.0 is refused as well.
  if (!n.is_number_integer() || (!n.is_number_unsigned() && n.get<std::int64_t>() < 0)) {
    return std::unexpected("count must be a non-negative integer");
  }
  return n.is_number_unsigned() ? n.get<std::uint64_t>()
                                : static_cast<std::uint64_t>(n.get<std::int64_t>());
}

// The item texts as the lists that `items n` and `rest n` give: split where a count first asks,
// the texts moved there rather than copied, and kept for the execution, so that asking again
// (`len (rest 15)` twice) copies nothing. Another count copies from that first split.
class ItemLists {
 public:
  explicit ItemLists(std::vector<std::string> texts) : texts_(std::move(texts)) {}

  // The references stay valid while the object lives: a std::map does not move its elements when
  // another split is added, and no split is erased.
  const json& Items(std::size_t n) { return SplitAt(n).first; }
  const json& Rest(std::size_t n) { return SplitAt(n).second; }

 private:
  using Split = std::pair<json, json>;

  const Split& SplitAt(std::size_t n) {
    // Counts past the end share one entry: with 3 texts, 3 and 10 both use the split at 3. The
    // size stays right after the texts are moved out, since that empties the strings and not the
    // vector.
    n = std::min(n, texts_.size());
    if (auto found = splits_.find(n); found != splits_.end()) return found->second;
    Split split{json::array(), json::array()};
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      (i < n ? split.first : split.second).push_back(TakeText(i));
    }
    // The split is stored only once it is complete, because TakeText takes an empty map to mean
    // that texts_ still holds the strings.
    return splits_.emplace(n, std::move(split)).first->second;
  }

  json TakeText(std::size_t i) {
    if (splits_.empty()) return json(std::move(texts_[i]));
    // This is the split with the lowest count, not necessarily the oldest, but each split holds
    // all the texts, so any would do. From a split of 5 texts at 2, text 3 is element 1 of the
    // second list.
    const auto& [at, first] = *splits_.begin();
    return i < at ? first.first[i] : first.second[i - at];
  }

  std::vector<std::string> texts_;
  std::map<std::size_t, Split> splits_;
};

// Parses the output of the first stage as a template of its own, in which "[[" and "]]" mark the
// actions.
errors::Result<std::string> renderSecondStage(std::string_view name,
                                                    std::string_view firstStage,
                                                    std::vector<std::string> itemTexts,
                                                    const Limits& limits) {
  // The item texts are already rendered and escaped: this stage writes them as they are.
  Set set(Escaping::kNone, Delimiters{"[[", "]]"});
  set.SetLimits(limits);
  // Outlives the execution, which borrows the lists it gives.
  auto lists = std::make_shared<ItemLists>(std::move(itemTexts));
  // Both functions hold the same ItemLists, so `items 15` and `rest 15` in one mail share a single
  // split.
  SetAccess::AddValueFunction(
      set, "items", [lists](std::span<const Value> args) -> std::expected<Value, std::string> {
        auto n = countOf(args);
        if (!n) return std::unexpected(n.error());
        return Value(lists->Items(*n));
      });
  SetAccess::AddValueFunction(
      set, "rest", [lists](std::span<const Value> args) -> std::expected<Value, std::string> {
        auto n = countOf(args);
        if (!n) return std::unexpected(n.error());
        return Value(lists->Rest(*n));
      });
  if (auto parsed = set.Parse(name, firstStage); !parsed) return std::unexpected(parsed.error());
  // The data is null here: the body's own values were filled in by the first stage, and the lists
  // come from the two functions.
  return set.Execute(name, json());
}

}  // namespace

errors::Result<Set> LoadMember(const FS& store, std::string_view path) {
  std::string cleaned = CleanPath(path);
  auto text = readMember(store, cleaned);
  if (!text) return std::unexpected(text.error());
  auto companions = companionsOf(store, cleaned);
  if (!companions) return std::unexpected(companions.error());
  // One escaping, chosen by the member's path, applies to the companions parsed into the set as
  // well.
  Set set(EscapingFor(cleaned));
  // The companions first, so that the member's own definitions win.
  for (const auto& companion : *companions) {
    auto companionText = readMember(store, companion);
    if (!companionText) return std::unexpected(companionText.error());
    // Companions and member are parsed under their base names, without the directory, so that is
    // the name to execute them by.
    if (auto parsed = set.Parse(baseName(companion), *companionText); !parsed) {
      return std::unexpected(parsed.error());
    }
  }
  if (auto parsed = set.Parse(baseName(cleaned), *text); !parsed) {
    return std::unexpected(parsed.error());
  }
  return set;
}

// Only the base name counts, whatever the directory. RenderMember relies on a match containing
// "batch.body".
bool IsBatchBody(std::string_view path) {
  std::string_view name = baseName(path);
  return name == "issue-created.batch.body.tpl.html" || name == "issue-created.batch.body.tpl.txt";
}

errors::Result<std::string> RenderMember(const FS& store, std::string_view path,
                                               const nlohmann::json& data) {
  std::string cleaned = CleanPath(path);
  auto set = LoadMember(store, cleaned);
  if (!set) return std::unexpected(set.error());
  // A view into cleaned, which must stay unchanged while name is in use; the item's path is
  // therefore edited in a copy.
  std::string_view name = baseName(cleaned);
  if (!IsBatchBody(cleaned)) return set->Execute(name, data);

  std::string itemPath = cleaned;
  // The 10 is the length of "batch.body". Searching from the end changes the file name even if a
  // directory contains the same text, so "issue-created.batch.body.tpl.txt" becomes
  // "issue-created.batch.item.tpl.txt".
  itemPath.replace(itemPath.rfind("batch.body"), 10, "batch.item");
  auto itemSet = LoadMember(store, itemPath);
  if (!itemSet) return std::unexpected(itemSet.error());
  return RenderBatch(*set, name, *itemSet, baseName(itemPath), data);
}

// Renders each item first, then the body with the data, and last the body's output as a template
// that places the item texts. The first failure ends the whole batch.
errors::Result<std::string> RenderBatch(Set& body, std::string_view bodyName, const Set& item,
                                              std::string_view itemName,
                                              const nlohmann::json& data) {
  const json* items = nullptr;
  if (data.is_object()) {
    if (auto found = data.find("items"); found != data.end()) items = &*found;
  }
  // Missing or null items count as none, so the body still renders, with empty lists. Any other
  // value that is not an array is an error.
  if (items != nullptr && !items->is_array() && !items->is_null()) {
    return std::unexpected(Error{std::string(bodyName) + ": the data's items must be an array"});
  }
  std::vector<std::string> itemTexts;
  if (items != nullptr && items->is_array()) {
    itemTexts.reserve(items->size());
    for (const auto& element : *items) {
      // The element itself is the item template's data; the fields around the array are not passed
      // along.
      auto text = item.Execute(itemName, element);
      if (!text) return std::unexpected(text.error());
      itemTexts.push_back(std::move(*text));
    }
  }
  // Has to come before the body runs, as its output is parsed again with these delimiters. The
  // pair must match the one in renderSecondStage.
  body.ProtectDelimiters(Delimiters{"[[", "]]"});
  auto firstStage = body.Execute(bodyName, data);
  if (!firstStage) return std::unexpected(firstStage.error());
  return renderSecondStage(bodyName, *firstStage, std::move(itemTexts), body.GetLimits());
}

}  // namespace templates::render
