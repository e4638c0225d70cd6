// Feeds arbitrary texts to the version and constraint parsers. The input is split at its first
// newline: the part before is read as a constraint, the part after as a version; every line
// after the first is also one version of a batch that is sorted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/zodider_batch.h"
#include "pkg/zodider/xsemver/constraints.h"
#include "pkg/zodider/xsemver/sort.h"
#include "pkg/zodider/xsemver/sort_internal.h"
#include "pkg/zodider/xsemver/version.h"
#include "pkg/zodider/xsemver/version_internal.h"

namespace xsemver = zodider::xsemver;

namespace {

// The batch sort gives the stable merge by CompareTo, or fails at the first text that does not
// read; the keys of keyed versions compare as the versions do.
void checkBatch(std::string_view input, const xsemver::ParseOptions& options) {
  const std::vector<std::string_view> lines = linesAfterTheFirst(input);
  const auto read = checkBatchOrder<xsemver::Version>(
      lines, [&](std::string_view text) { return xsemver::ParseVersion(text, options); },
      [&](const std::vector<std::string_view>& texts) {
        return xsemver::SortOrder(texts, options);
      });
  if (!read) return;
  const std::vector<xsemver::Version>& versions = *read;
  std::vector<std::string> keys(versions.size());
  std::vector<bool> keyed(versions.size());
  for (std::size_t i = 0; i < versions.size(); ++i) {
    const xsemver::Version& v = versions[i];
    zodider::order::KeyWriter writer(keys[i]);
    keyed[i] = xsemver::WriteSortKey({v.Major(), v.Minor(), v.Patch(), v.Revision()},
                                     v.Prerelease(), options.caseInsensitivePrereleases, writer);
  }
  checkKeysCompareAsVersions(keys, keyed, versions);
}

}  // namespace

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

  checkBatch(input, {});
  checkBatch(input, {.strict = false, .caseInsensitivePrereleases = true});
  checkBatch(input, {.strict = true});
  return 0;
}
