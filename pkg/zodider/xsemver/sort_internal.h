// Package-private: the byte key an extended semantic version sorts by in a batch, for the batch
// sort, its tests and its fuzz target.
#pragma once

#include <array>
#include <string_view>

#include "pkg/zodider/order/packed_order.h"

namespace zodider::xsemver {

// Writes the key of a version with these segments (major, minor, patch, revision as stored) and
// pre-release: of two keyed versions read with the same case rule, the keys compare byte by byte
// as Version::CompareTo compares the versions. False, with the key unfinished, for a version
// whose order no key can stand for: a wildcard or another segment that is not a decimal number,
// or a numeric pre-release part with a leading zero.
bool WriteSortKey(const std::array<std::string_view, 4>& segments, std::string_view prerelease,
                  bool caseInsensitive, order::KeyWriter& key);

}  // namespace zodider::xsemver
