// What the zodider fuzz targets check of a batch sort, whichever the scheme: the batch is every
// line of the input after the first.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/zodider/order/stable_sort.h"

inline int sign(int value) { return (value > 0) - (value < 0); }

inline std::vector<std::string_view> linesAfterTheFirst(std::string_view input) {
  std::vector<std::string_view> lines;
  std::size_t start = input.find('\n');
  while (start != std::string_view::npos && lines.size() < 64) {
    const std::size_t end = input.find('\n', start + 1);
    lines.push_back(input.substr(start + 1, end == std::string_view::npos ? end : end - start - 1));
    start = end;
  }
  return lines;
}

// The batch sort gives the stable merge by CompareTo, or fails at the first text that does not
// read. The versions read, when all did.
template <typename Version, typename Parse, typename Sort>
std::optional<std::vector<Version>> checkBatchOrder(const std::vector<std::string_view>& lines,
                                                    Parse parse, Sort sortOrder) {
  std::vector<Version> versions;
  std::size_t failed = lines.size();
  for (std::size_t i = 0; i < lines.size() && failed == lines.size(); ++i) {
    auto version = parse(lines[i]);
    if (version) {
      versions.push_back(*version);
    } else {
      failed = i;
    }
  }
  const auto sorted = sortOrder(lines);
  if (sorted.has_value() != (failed == lines.size())) std::abort();
  if (!sorted) {
    if (sorted.error().index != failed) std::abort();
    return std::nullopt;
  }
  const auto merged = zodider::order::StableOrder(
      versions.size(),
      [&](std::size_t a, std::size_t b) { return versions[a].CompareTo(versions[b]) < 0; });
  if (*sorted != merged) std::abort();
  return versions;
}

// The keys of the keyed versions compare as the versions do.
template <typename Version>
void checkKeysCompareAsVersions(const std::vector<std::string>& keys,
                                const std::vector<bool>& keyed,
                                const std::vector<Version>& versions) {
  for (std::size_t a = 0; a < versions.size(); ++a) {
    for (std::size_t b = 0; keyed[a] && b < versions.size(); ++b) {
      const int byKey = keys[a] < keys[b] ? -1 : keys[b] < keys[a] ? 1 : 0;
      if (keyed[b] && byKey != sign(versions[a].CompareTo(versions[b]))) std::abort();
    }
  }
}
