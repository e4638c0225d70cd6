// The xsemver scheme of the tool: extended semantic versions, read loosely so that wildcard
// segments are accepted, with their constraints and edits.
#include <array>
#include <ostream>

#include "cmd/zodider/scheme.h"
#include "cmd/zodider/tool.h"
#include "pkg/zodider/xsemver/constraints.h"
#include "pkg/zodider/xsemver/sort.h"
#include "pkg/zodider/xsemver/version.h"

namespace cmd::zodider_tool {
namespace {

namespace xsemver = ::zodider::xsemver;

// Reduces the library's error object to its message text, which edit prints after the quoted
// argument.
std::expected<xsemver::Version, std::string> parse(std::string_view text) {
  auto version = xsemver::ParseVersion(text);
  if (!version) return std::unexpected(version.error().Message());
  return std::move(*version);
}

// Prints the edited version's original text, or the operation's error with status 1.
int printEdit(const xsemver::VersionResult& result, std::ostream& out) {
  // A failed edit is reported on the same stream as a result, so only status 1 tells the two
  // apart. Status 2, with its text on err, is kept for an argument that does not parse.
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
  // args[0] is read without a size check, so args must hold at least one element; the counts in
  // the subcommand table state what each entry needs.
  const auto version = parse(args[0]);
  if (!version) {
    err << "zodider: invalid version " << Quote(args[0]) << ": " << version.error() << '\n';
    return 2;
  }
  // The parameter edit hides the function template of the same name here, so this calls the given
  // operation and does not recurse.
  return printEdit(edit(*version), out);
}

// Adapts the xsemver library to the type-erased Scheme interface. Hold wraps a parsed version or
// constraint as a SchemeValue, and As names the concrete type again when the value comes back, so
// each value passed in must come from the matching parse method of this scheme.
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

  // The result reads inversely: nullopt means the version satisfies the constraint, and a string
  // is the reason it does not.
  std::optional<std::string> Check(const SchemeValue& constraint,
                                   const SchemeValue& version) const override {
    const auto checked = As<xsemver::Constraints>(constraint).Check(As<xsemver::Version>(version));
    if (checked) return std::nullopt;
    return checked.error().Message();
  }

  std::vector<std::size_t> Order(
      std::span<const std::unique_ptr<SchemeValue>> versions) const override {
    // Holds borrowed pointers in the order of versions, so no version is copied and the positions
    // SortOrder returns apply directly to the caller's span.
    std::vector<const xsemver::Version*> pointers;
    pointers.reserve(versions.size());
    for (const auto& version : versions) pointers.push_back(&As<xsemver::Version>(*version));
    return xsemver::SortOrder(pointers);
  }

  std::expected<std::vector<std::size_t>, TextFailure> OrderTexts(
      std::span<const std::string_view> texts) const override {
    auto sorted = xsemver::SortOrder(texts);
    // One failing text fails the whole call; the index is passed on so the caller can tell which
    // one it was.
    if (!sorted)
      return std::unexpected(TextFailure{sorted.error().index, sorted.error().error.Message()});
    return std::move(*sorted);
  }

  std::span<const Subcommand> Subcommands() const override { return subcommands_; }

 private:
  // Subcommands returns a span over this array, so the span is valid only as long as the scheme
  // object. The number in each entry is its argument count: the entries with 2 read args[1] as
  // well as the version in args[0].
  const std::array<Subcommand, 3> subcommands_{{
      {"next-patch", 1, "V", "print the next patch version (a pre-release gives its release)",
       [](auto args, std::ostream& out, std::ostream& err) {
         return edit(args, out, err, [](const xsemver::Version& v) { return v.IncPatch(); });
       }},
      {"set-prerelease", 2, "V P", "print V with the pre-release P (empty P removes it)",
       [](auto args, std::ostream& out, std::ostream& err) {
         // Capturing args by reference is sound because edit runs the operation before it returns.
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

// The instance is built on the first call and lives until the program exits, so the reference and
// the subcommand span stay usable.
const Scheme& XsemverScheme() {
  static const XsemverSchemeImpl scheme;
  return scheme;
}

}  // namespace cmd::zodider_tool
