// Feeds arbitrary texts to the version and constraint parsers. The input is split at its first
// newline: the part before is read as a constraint, the part after as a version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pkg/zodider/xsemver/constraints.h"
#include "pkg/zodider/xsemver/sort.h"
#include "pkg/zodider/xsemver/version.h"
#include "pkg/zodider/xsemver/version_internal.h"

namespace xsemver = zodider::xsemver;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view constraintText = input.substr(0, newline);
  const std::string_view versionText =
      newline == std::string_view::npos ? input : input.substr(newline + 1);

  // Reading an accepted text by its delimiters must give the pattern's named groups, and the
  // scan without the pattern may take only a text the pattern accepts, with the same groups.
  for (const bool strict : {false, true}) {
    const auto& pattern = strict ? xsemver::strictVersionPattern() : xsemver::looseVersionPattern();
    const auto groups = xsemver::matchVersionGroups(pattern, versionText);
    if (groups && xsemver::splitAcceptedVersion(versionText) != *groups) std::abort();
    const auto scanned = xsemver::scanVersionFields(versionText, strict);
    if (scanned && scanned != groups) std::abort();
  }

  const auto constraints = xsemver::ParseConstraints(constraintText);
  for (const bool strict : {false, true}) {
    const auto version = xsemver::ParseVersion(versionText, {.strict = strict});
    if (!version) continue;
    // The text form reads back as an equal version.
    const auto again = xsemver::ParseVersion(version->String(), {.strict = strict});
    if (!again || version->CompareTo(*again) != 0 || again->String() != version->String()) {
      std::abort();
    }
    if (constraints) {
      const auto checked = constraints->Check(*version);
      if (!checked && checked.error().Message().empty()) std::abort();
    }
    const auto next = version->IncPatch();
    if (!next.error && !next.version.GreaterThan(*version) && version->Prerelease().empty()) {
      std::abort();
    }
    (void)version->SetPrerelease(constraintText);
    (void)version->SetMetadata(constraintText);
  }

  // The batch sort reads the texts as ParseVersion does and orders them as CompareTo does.
  for (const bool strict : {false, true}) {
    const xsemver::ParseOptions options{.strict = strict};
    const std::string_view texts[] = {versionText, constraintText};
    const auto first = xsemver::ParseVersion(versionText, options);
    const auto second = xsemver::ParseVersion(constraintText, options);
    const auto sorted = xsemver::SortOrder(texts, options);
    if (sorted.has_value() != (first && second)) std::abort();
    if (!sorted && sorted.error().index != (first ? 1u : 0u)) std::abort();
    if (sorted && (sorted->at(0) == 1) != (second->CompareTo(*first) < 0)) std::abort();
  }
  return 0;
}
