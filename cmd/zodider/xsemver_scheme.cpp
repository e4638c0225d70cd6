// The xsemver scheme of the tool: extended semantic versions, read loosely so that wildcard
// segments are accepted, with their constraints and edits.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <ostream>

#include "cmd/zodider/scheme.h"
#include "cmd/zodider/tool.h"
#include "pkg/zodider/xsemver/constraints.h"
#include "pkg/zodider/xsemver/version.h"

namespace cmd::zodider {
namespace {

namespace xsemver = ::zodider::xsemver;
using ::zodider::order::Keyed64;
using ::zodider::order::StableRadixSort;
using ::zodider::order::StableSort;

std::expected<xsemver::Version, std::string> parse(std::string_view text) {
  auto version = xsemver::ParseVersion(text);
  if (!version) return std::unexpected(version.error().Message());
  return std::move(*version);
}

// Prints the edited version's original text, or the operation's error with status 1.
int printEdit(const xsemver::VersionResult& result, std::ostream& out) {
  if (result.error) {
    out << result.error->Message() << '\n';
    return 1;
  }
  out << result.version.Original() << '\n';
  return 0;
}

// Runs `edit` on the version of the first argument.
template <typename Edit>
int edit(std::span<const std::string_view> args, std::ostream& out, std::ostream& err, Edit edit) {
  const auto version = parse(args[0]);
  if (!version) {
    err << "zodider: invalid version " << Quote(args[0]) << ": " << version.error() << '\n';
    return 2;
  }
  return printEdit(edit(*version), out);
}

// A decimal segment without leading zeros of at most 19 digits, or the empty one (which orders
// as 0), as a number; segments of other texts have none.
std::optional<std::uint64_t> segmentNumber(const std::string& segment) {
  if (segment.empty()) return 0;
  if (segment.size() > 19 || (segment.size() > 1 && segment.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : segment) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// What the order reads of a version, packed for sorting many of them.
struct SortKey {
  std::array<std::uint64_t, 4> segments;
  bool release;
  std::uint32_t index;
  const xsemver::Version* version;
};

std::optional<SortKey> sortKey(const xsemver::Version& version, std::uint32_t index) {
  SortKey key{{}, version.Prerelease().empty(), index, &version};
  const std::string* segments[] = {&version.Major(), &version.Minor(), &version.Patch(),
                                   &version.Revision()};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto number = segmentNumber(*segments[i]);
    if (!number) return std::nullopt;
    key.segments[i] = *number;
  }
  return key;
}

// The keys in one 64-bit word each: the four segments side by side, each in as many bits as the
// largest in its place needs, then the release flag, so that comparing words compares the keys.
// None when they do not fit, as with segment numbers far apart or many bits wide.
std::optional<std::vector<std::size_t>> orderByOneWord(const std::vector<SortKey>& keys) {
  std::array<std::uint64_t, 4> largest{};
  for (const SortKey& key : keys) {
    for (std::size_t i = 0; i < 4; ++i) largest[i] = std::max(largest[i], key.segments[i]);
  }
  std::array<int, 4> widths;
  int total = 1;
  for (std::size_t i = 0; i < 4; ++i) total += widths[i] = std::bit_width(largest[i]);
  if (total > 64) return std::nullopt;

  using Word = Keyed64;
  std::vector<Word> words;
  words.reserve(keys.size());
  for (const SortKey& key : keys) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) word = (word << widths[i]) | key.segments[i];
    words.push_back({(word << 1) | key.release, key.index});
  }
  StableRadixSort(words, total);
  // Equal words with the flag clear are pre-releases of one version: their texts decide, in a
  // stable sort of each such run.
  std::vector<Word> run;
  for (std::size_t start = 0, end; start < words.size(); start = end) {
    end = start + 1;
    while (end < words.size() && words[end].key == words[start].key) ++end;
    if (end - start < 2 || (words[start].key & 1) != 0) continue;
    run.assign(words.begin() + start, words.begin() + end);
    StableSort(run, [&](const Word& a, const Word& b) {
      return keys[a.index].version->CompareTo(*keys[b.index].version) < 0;
    });
    std::copy(run.begin(), run.end(), words.begin() + start);
  }
  std::vector<std::size_t> order;
  order.reserve(words.size());
  for (const Word& word : words) order.push_back(word.index);
  return order;
}

class XsemverSchemeImpl final : public Scheme {
 public:
  std::string_view Name() const override { return "xsemver"; }
  std::string_view Summary() const override {
    return "[v]MAJOR[.MINOR[.PATCH[.REVISION]]][-PRERELEASE][+METADATA]; segments may be x, X or "
           "*;\n      constraints: pairs such as \">= 1.2, < 2\" (operators = != > < >= => <= =< ~ "
           "~> ^),\n      ranges \"A - B\", alternatives joined by \"||\"";
  }

  ParseResult ParseVersion(std::string_view text) const override {
    auto version = xsemver::ParseVersion(text);
    if (!version) return std::unexpected(version.error().Message());
    return Hold(std::move(*version));
  }

  long Compare(const SchemeValue& a, const SchemeValue& b) const override {
    return As<xsemver::Version>(a).CompareTo(As<xsemver::Version>(b));
  }

  std::string Print(const SchemeValue& version) const override {
    return As<xsemver::Version>(version).String();
  }

  ParseResult ParseConstraint(std::string_view text) const override {
    auto constraints = xsemver::ParseConstraints(text);
    if (!constraints) return std::unexpected(constraints.error().Message());
    return Hold(std::move(*constraints));
  }

  std::optional<std::string> Check(const SchemeValue& constraint,
                                   const SchemeValue& version) const override {
    const auto checked = As<xsemver::Constraints>(constraint).Check(As<xsemver::Version>(version));
    if (checked) return std::nullopt;
    return checked.error().Message();
  }

  // For decimal segments, comparing their numbers is comparing their texts by length and then
  // bytes; sorting packed keys saves most of the comparisons' memory traffic. Texts with
  // wildcards or longer segments take the general way.
  std::vector<std::size_t> Order(
      std::span<const std::unique_ptr<SchemeValue>> versions) const override {
    std::vector<SortKey> keys;
    keys.reserve(versions.size());
    for (std::size_t i = 0; i < versions.size(); ++i) {
      auto key = sortKey(As<xsemver::Version>(*versions[i]), static_cast<std::uint32_t>(i));
      if (!key || i > UINT32_MAX) return Scheme::Order(versions);
      keys.push_back(*key);
    }
    if (auto order = orderByOneWord(keys)) return std::move(*order);
    StableSort(keys, [](const SortKey& a, const SortKey& b) {
      for (std::size_t i = 0; i < 4; ++i) {
        if (a.segments[i] != b.segments[i]) return a.segments[i] < b.segments[i];
      }
      if (a.release != b.release) return b.release;
      return !a.release && a.version->CompareTo(*b.version) < 0;
    });
    std::vector<std::size_t> order;
    order.reserve(keys.size());
    for (const SortKey& key : keys) order.push_back(key.index);
    return order;
  }

  std::span<const Subcommand> Subcommands() const override { return subcommands_; }

 private:
  const std::array<Subcommand, 3> subcommands_{{
      {"next-patch", 1, "V", "print the next patch version (a pre-release gives its release)",
       [](auto args, std::ostream& out, std::ostream& err) {
         return edit(args, out, err, [](const xsemver::Version& v) { return v.IncPatch(); });
       }},
      {"set-prerelease", 2, "V P", "print V with the pre-release P (empty P removes it)",
       [](auto args, std::ostream& out, std::ostream& err) {
         return edit(args, out, err,
                     [&](const xsemver::Version& v) { return v.SetPrerelease(args[1]); });
       }},
      {"set-metadata", 2, "V M", "print V with the build metadata M (empty M removes it)",
       [](auto args, std::ostream& out, std::ostream& err) {
         return edit(args, out, err,
                     [&](const xsemver::Version& v) { return v.SetMetadata(args[1]); });
       }},
  }};
};

}  // namespace

const Scheme& XsemverScheme() {
  static const XsemverSchemeImpl scheme;
  return scheme;
}

}  // namespace cmd::zodider
