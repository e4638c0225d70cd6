// The maven scheme of the tool: versions in Maven's version order, with their constraints.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "cmd/zodider/scheme.h"
#include "pkg/zodider/maven/constraints.h"
#include "pkg/zodider/maven/version.h"

namespace cmd::zodider {
namespace {

namespace maven = ::zodider::maven;

// When every version has the usual shape, their order is that of one packed word each: the
// four numbers, the qualifier's rank (texts of unknown qualifiers ranked among themselves), and
// its number, side by side in as many bits as the largest in each place needs. None when a version
// has another shape or the fields do not fit in 64 bits.
std::optional<std::vector<std::size_t>> orderByOneWord(
    std::span<const std::unique_ptr<SchemeValue>> versions) {
  std::vector<maven::Version::PlainForm> plains;
  plains.reserve(versions.size());
  std::vector<std::string_view> unknown;
  for (const auto& version : versions) {
    auto plain = As<maven::Version>(*version).Plain();
    if (!plain) return std::nullopt;
    if (plain->rank == maven::Version::unknownQualifierRank) unknown.push_back(plain->qualifier);
    plains.push_back(*plain);
  }
  std::sort(unknown.begin(), unknown.end());
  unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
  const auto rankOf = [&](const maven::Version::PlainForm& plain) -> std::uint64_t {
    if (plain.rank != maven::Version::unknownQualifierRank) return plain.rank;
    return plain.rank +
           static_cast<std::uint64_t>(
               std::lower_bound(unknown.begin(), unknown.end(), plain.qualifier) - unknown.begin());
  };
  std::array<std::uint64_t, 6> largest{};
  largest[4] = maven::Version::unknownQualifierRank + unknown.size();
  for (const auto& plain : plains) {
    for (std::size_t i = 0; i < 4; ++i)
      largest[i] = std::max<std::uint64_t>(largest[i], plain.numbers[i]);
    largest[5] = std::max<std::uint64_t>(largest[5], plain.number);
  }
  std::array<int, 6> widths;
  int total = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) total += widths[i] = std::bit_width(largest[i]);
  if (total > 64) return std::nullopt;
  std::vector<Keyed64> items;
  items.reserve(plains.size());
  for (std::size_t i = 0; i < plains.size(); ++i) {
    const auto& plain = plains[i];
    const std::array<std::uint64_t, 6> fields{plain.numbers[0], plain.numbers[1], plain.numbers[2],
                                              plain.numbers[3], rankOf(plain),    plain.number};
    std::uint64_t key = 0;
    for (std::size_t f = 0; f < fields.size(); ++f) {
      // Shifting by 64 is undefined; a field of width 0 is always 0 and adds nothing.
      if (widths[f] > 0) key = (widths[f] == 64 ? 0 : key << widths[f]) | fields[f];
    }
    items.push_back({key, i});
  }
  StableRadixSort(items, total);
  std::vector<std::size_t> order;
  order.reserve(items.size());
  for (const Keyed64& item : items) order.push_back(item.index);
  return order;
}

class MavenSchemeImpl final : public Scheme {
 public:
  std::string_view Name() const override { return "maven"; }
  std::string_view Summary() const override {
    return "Maven versions in Maven's order: numbers and qualifiers split at \".\", \"-\" and\n"
           "      digit/letter changes, case-insensitive (1.0-RC1 = 1-rc-1; alpha < beta <\n"
           "      milestone < rc = cr < snapshot < release = ga = final < sp < others); tokens\n"
           "      x, X and * are wildcards; normalize prints the canonical form;\n"
           "      constraints: pairs such as \">= 1.2, < 2\" joined by commas or white space\n"
           "      (operators = != > < >= => <= =< ~, no operator meaning =), ranges \"A - B\",\n"
           "      alternatives joined by \"||\"";
  }

  ParseResult ParseVersion(std::string_view text) const override {
    auto version = maven::Version::Parse(text);
    if (!version) return std::unexpected(version.error().get().Message());
    return Hold(std::move(*version));
  }

  long Compare(const SchemeValue& a, const SchemeValue& b) const override {
    return As<maven::Version>(a).CompareTo(As<maven::Version>(b));
  }

  std::string Print(const SchemeValue& version) const override {
    return As<maven::Version>(version).String();
  }

  ParseResult ParseConstraint(std::string_view text) const override {
    auto constraints = maven::Constraints::Parse(text);
    if (!constraints) return std::unexpected(constraints.error().get().Message());
    return Hold(std::move(*constraints));
  }

  std::optional<std::string> Check(const SchemeValue& constraint,
                                   const SchemeValue& version) const override {
    auto [satisfied, error] = As<maven::Constraints>(constraint).Check(As<maven::Version>(version));
    if (satisfied) return std::nullopt;
    return error->Message();
  }

  // Versions of the usual shape are totally ordered, so sorting their packed words gives the one
  // stable order. Otherwise the same merge as the general way, so the same result even where the
  // order is not transitive; each step first compares the versions' keys, which are read side by
  // side, and reads the versions themselves only when the keys cannot tell.
  std::vector<std::size_t> Order(
      std::span<const std::unique_ptr<SchemeValue>> versions) const override {
    if (auto order = orderByOneWord(versions)) return std::move(*order);
    if (versions.size() > UINT32_MAX) return Scheme::Order(versions);
    struct Keyed {
      std::uint64_t high, low;
      std::uint32_t index;
      bool keyed, exact;
    };
    std::vector<Keyed> items;
    items.reserve(versions.size());
    for (std::size_t i = 0; i < versions.size(); ++i) {
      const auto key = As<maven::Version>(*versions[i]).OrderKey();
      items.push_back({key ? key->words[0] : 0, key ? key->words[1] : 0,
                       static_cast<std::uint32_t>(i), key.has_value(), key && key->exact});
    }
    StableSort(items, [&](const Keyed& a, const Keyed& b) -> bool {
      // Without branches on the keys, which differ in most steps and in no predictable way.
      if (a.keyed & b.keyed) {
        const bool differ = (a.high != b.high) | (a.low != b.low);
        const bool less = (a.high < b.high) | ((a.high == b.high) & (a.low < b.low));
        if (differ | (a.exact & b.exact)) return less;
      }
      return As<maven::Version>(*versions[a.index])
                 .CompareTo(As<maven::Version>(*versions[b.index])) < 0;
    });
    std::vector<std::size_t> order;
    order.reserve(items.size());
    for (const Keyed& item : items) order.push_back(item.index);
    return order;
  }
};

}  // namespace

const Scheme& MavenScheme() {
  static const MavenSchemeImpl scheme;
  return scheme;
}

}  // namespace cmd::zodider
