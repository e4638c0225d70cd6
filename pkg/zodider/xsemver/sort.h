// Sorting many extended semantic versions at once.
//
//   auto order = zodider::xsemver::SortOrder(texts);   // positions of texts, ascending
//
// The order is that of a stable merge sort by Version::CompareTo, equal versions in input order,
// also where wildcard segments make the order non-transitive. Texts are read without making
// Version objects; versions whose segments are decimal numbers of any length are sorted by a byte
// key, equal versions as one; only the others (wildcards) are placed by comparison.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "pkg/zodider/xsemver/result.h"
#include "pkg/zodider/xsemver/version.h"

namespace zodider::xsemver {

// The first text, in input order, that does not read as a version, and why.
struct SortFailure {
  std::size_t index;
  Error error;
};

// The positions of `texts` in ascending order of the versions ParseVersion reads them as.
std::expected<std::vector<std::size_t>, SortFailure> SortOrder(
    std::span<const std::string_view> texts, ParseOptions options = {});
// The positions of `versions` in ascending order; the same order the texts would give.
std::vector<std::size_t> SortOrder(std::span<const Version* const> versions);

}  // namespace zodider::xsemver
