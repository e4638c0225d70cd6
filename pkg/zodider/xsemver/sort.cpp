#include "pkg/zodider/xsemver/sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>

#include "pkg/zodider/order/stable_sort.h"
#include "pkg/zodider/xsemver/version_internal.h"

namespace zodider::xsemver {
namespace {

using order::Keyed64;

// A decimal segment without leading zeros of at most 19 digits, or the empty one (which orders
// as 0), as a number; segments of other texts have none.
std::optional<std::uint64_t> segmentNumber(std::string_view segment) {
  if (segment.empty()) return 0;
  if (segment.size() > 19 || (segment.size() > 1 && segment.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : segment) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// What the order reads of a version: four segment numbers and whether it is a release; versions
// with equal segments that are both pre-releases order by their pre-release texts.
struct SegmentKey {
  std::array<std::uint64_t, 4> segments;
  bool release;
};

std::optional<SegmentKey> keyOf(std::string_view major, std::string_view minor,
                                std::string_view patch, std::string_view revision, bool release) {
  SegmentKey key{{}, release};
  const std::string_view texts[] = {major, minor, patch, revision};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto number = segmentNumber(texts[i]);
    if (!number) return std::nullopt;
    key.segments[i] = *number;
  }
  return key;
}

std::optional<SegmentKey> keyOf(const Version& version) {
  return keyOf(version.Major(), version.Minor(), version.Patch(), version.Revision(),
               version.Prerelease().empty());
}

// The fields of a text as ParseVersion reads them, or none when it does not read.
std::optional<VersionFields> fieldsOf(std::string_view text, const ParseOptions& options) {
  if (auto fields = scanVersionFields(text, options.strict)) return fields;
  const VersionPattern& pattern = options.strict ? strictVersionPattern() : looseVersionPattern();
  if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern.regex)) {
    return std::nullopt;
  }
  return splitAcceptedVersion(text);
}

std::optional<SegmentKey> keyOf(const VersionFields& fields) {
  return keyOf(fields.major, fields.minor.value_or("0"), fields.patch.value_or("0"),
               fields.revision.value_or(""), fields.prerelease.value_or("").empty());
}

// The bits each segment needs, and their sum with the release flag's bit.
struct Packing {
  std::array<int, 4> widths;
  int total;
};

struct LargestSegments {
  std::array<std::uint64_t, 4> largest{};
  void add(const SegmentKey& key) {
    for (std::size_t i = 0; i < 4; ++i) largest[i] = std::max(largest[i], key.segments[i]);
  }
  Packing widths() const {
    Packing result{{}, 1};
    for (std::size_t i = 0; i < 4; ++i)
      result.total += result.widths[i] = std::bit_width(largest[i]);
    return result;
  }
};

// The four segments side by side, each in as many bits as the largest in its place needs, then
// the release flag, so that comparing words compares the keys.
std::uint64_t packed(const SegmentKey& key, const Packing& layout) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < 4; ++i) word = (word << layout.widths[i]) | key.segments[i];
  return (word << 1) | key.release;
}

// Radix-sorts the words, then sorts each run of equal words with the flag clear (pre-releases of
// one version) by the texts, stably.
template <typename Less>
std::vector<std::size_t> orderWords(std::vector<Keyed64>& words, int bits, Less lessPrerelease) {
  order::StableRadixSort(words, bits);
  std::vector<Keyed64> run;
  for (std::size_t start = 0, end; start < words.size(); start = end) {
    end = start + 1;
    while (end < words.size() && words[end].key == words[start].key) ++end;
    if (end - start < 2 || (words[start].key & 1) != 0) continue;
    run.assign(words.begin() + static_cast<std::ptrdiff_t>(start),
               words.begin() + static_cast<std::ptrdiff_t>(end));
    order::StableSort(
        run, [&](const Keyed64& a, const Keyed64& b) { return lessPrerelease(a.index, b.index); });
    std::copy(run.begin(), run.end(), words.begin() + static_cast<std::ptrdiff_t>(start));
  }
  std::vector<std::size_t> sorted;
  sorted.reserve(words.size());
  for (const Keyed64& word : words) sorted.push_back(word.index);
  return sorted;
}

}  // namespace

// For decimal segments, comparing their numbers is comparing their texts by length and then
// bytes; sorting packed keys saves most of the comparisons' memory traffic. Versions with
// wildcards or longer segments take the general way.
std::vector<std::size_t> SortOrder(std::span<const Version* const> versions) {
  const auto general = [&] {
    return order::StableOrder(versions.size(), [&](std::size_t a, std::size_t b) {
      return versions[a]->CompareTo(*versions[b]) < 0;
    });
  };
  std::vector<SegmentKey> keys;
  keys.reserve(versions.size());
  LargestSegments largest;
  for (const Version* version : versions) {
    const auto key = keyOf(*version);
    if (!key) return general();
    largest.add(*key);
    keys.push_back(*key);
  }
  const Packing layout = largest.widths();
  const auto lessPrerelease = [&](std::size_t a, std::size_t b) {
    return versions[a]->CompareTo(*versions[b]) < 0;
  };
  if (layout.total <= 64) {
    std::vector<Keyed64> words;
    words.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) words.push_back({packed(keys[i], layout), i});
    return orderWords(words, layout.total, lessPrerelease);
  }
  return order::StableOrder(keys.size(), [&](std::size_t a, std::size_t b) {
    const SegmentKey& left = keys[a];
    const SegmentKey& right = keys[b];
    if (left.segments != right.segments) return left.segments < right.segments;
    if (left.release != right.release) return right.release;
    return !left.release && lessPrerelease(a, b);
  });
}

std::expected<std::vector<std::size_t>, SortFailure> SortOrder(
    std::span<const std::string_view> texts, ParseOptions options) {
  // Two passes over the texts: the first checks them and finds the widths of the packed words,
  // the second packs them, so that nothing but the words is kept per text.
  LargestSegments largest;
  bool packable = true;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto fields = fieldsOf(texts[i], options);
    if (!fields) return std::unexpected(SortFailure{i, InvalidVersionError()});
    const auto key = packable ? keyOf(*fields) : std::nullopt;
    if (key) {
      largest.add(*key);
    } else {
      packable = false;
    }
  }
  const Packing layout = largest.widths();
  if (packable && layout.total <= 64) {
    std::vector<Keyed64> words;
    words.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      words.push_back({packed(*keyOf(*fieldsOf(texts[i], options)), layout), i});
    }
    return orderWords(words, layout.total, [&](std::size_t a, std::size_t b) {
      const std::string_view left = *fieldsOf(texts[a], options)->prerelease;
      const std::string_view right = *fieldsOf(texts[b], options)->prerelease;
      return comparePrerelease(left, right, options.caseInsensitivePrereleases) < 0;
    });
  }

  std::vector<Version> versions;
  versions.reserve(texts.size());
  for (std::string_view text : texts) versions.push_back(*ParseVersion(text, options));
  std::vector<const Version*> pointers;
  pointers.reserve(versions.size());
  for (const Version& version : versions) pointers.push_back(&version);
  return SortOrder(pointers);
}

}  // namespace zodider::xsemver
