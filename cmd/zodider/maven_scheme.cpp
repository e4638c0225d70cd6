// The maven scheme of the tool: versions in Maven's version order, with their constraints.
#include "cmd/zodider/scheme.h"
#include "pkg/zodider/maven/constraints.h"
#include "pkg/zodider/maven/sort.h"
#include "pkg/zodider/maven/version.h"

namespace cmd::zodider_tool {
namespace {

namespace maven = ::zodider::maven;

// Adapts the Maven library to the tool. Versions and constraints both travel as SchemeValue, and
// As casts them back with an unchecked static_cast, so each method must name the type that was
// held: reading a constraint as a version would be undefined behavior.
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
    if (!version) return std::unexpected(version.error().Message());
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
    if (!constraints) return std::unexpected(constraints.error().Message());
    return Hold(std::move(*constraints));
  }

  std::optional<std::string> Check(const SchemeValue& constraint,
                                   const SchemeValue& version) const override {
    auto [satisfied, error] = As<maven::Constraints>(constraint).Check(As<maven::Version>(version));
    // The error is dereferenced only after a failed check. A satisfied constraint returns an empty
    // optional, which the commands print as "ok".
    if (satisfied) return std::nullopt;
    return error->Message();
  }

  std::vector<std::size_t> Order(
      std::span<const std::unique_ptr<SchemeValue>> versions) const override {
    // Pointers avoid copying the versions, which must stay alive during the sort. They are
    // gathered in input order, so a position in the result also indexes `versions`.
    std::vector<const maven::Version*> pointers;
    pointers.reserve(versions.size());
    for (const auto& version : versions) pointers.push_back(&As<maven::Version>(*version));
    return maven::SortOrder(pointers);
  }

  std::expected<std::vector<std::size_t>, TextFailure> OrderTexts(
      std::span<const std::string_view> texts) const override {
    auto sorted = maven::SortOrder(texts);
    if (!sorted) {
      return std::unexpected(TextFailure{sorted.error().index, sorted.error().error.Message()});
    }
    return std::move(*sorted);
  }
};

}  // namespace

const Scheme& MavenScheme() {
  // Built on the first call and kept until exit, so the address that Schemes() stores stays valid
  // and no initialization order between source files matters.
  static const MavenSchemeImpl scheme;
  return scheme;
}

}  // namespace cmd::zodider_tool
