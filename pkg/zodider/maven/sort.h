// Sorting many Maven versions at once.
//
//   auto order = zodider::maven::SortOrder(texts);   // positions of texts, ascending
//
// The order is that of a stable merge sort by Version::CompareTo, equal versions in input order,
// also where wildcards or odd texts make the order non-transitive. Texts are read without making
// Version objects; each version of the shapes that order transitively (every real-world shape:
// 1.2.3, 2.0.Final, 1.5-rc-2, 32.1-jre, 1.0-20240101.123456-1, numbers of any length) is sorted
// by a byte key, equal versions as one; only the others are placed by comparison.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "pkg/zodider/maven/version.h"

namespace zodider::maven {

// The first text, in input order, that does not read as a version, and why.
struct SortFailure {
  std::size_t index;
  Error error;
};

// The positions of `texts` in ascending order of the versions they read as.
std::expected<std::vector<std::size_t>, SortFailure> SortOrder(
    std::span<const std::string_view> texts);
// The positions of `versions` in ascending order; the same order the texts would give.
std::vector<std::size_t> SortOrder(std::span<const Version* const> versions);

}  // namespace zodider::maven
