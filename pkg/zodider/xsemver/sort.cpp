#include "pkg/zodider/xsemver/sort.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "pkg/text/text.h"
#include "pkg/zodider/order/packed_order.h"
#include "pkg/zodider/xsemver/sort_internal.h"
#include "pkg/zodider/xsemver/version_internal.h"

namespace zodider::xsemver {

// A version's key: its four segments as numbers of any length, then the pre-release, whose parts
// follow a tag that puts a release after all of them. Segments of decimal digits order by their
// value (no leading zeros, an empty one as 0), and pre-release parts as comparePrePart does:
// a numeric part (at most 64 bits) below a text, texts byte by byte, a shorter list first.
// Wildcards match whatever they are compared with, and segments such as "|3" or "x3" order by
// text, not by value: versions with them are left unkeyed.
namespace {

enum : std::uint8_t {
  prereleaseTag = 0x01,
  releaseTag = 0x02,
  emptyPartTag = 0x10,  // an empty part inside the pre-release ("rc..1")
  textPartTag = 0xFA,
};
static_assert(emptyPartTag < order::firstNumberByte && textPartTag > order::lastNumberByte);

bool isDecimal(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool writeSegment(std::string_view segment, order::KeyWriter& key) {
  if (segment.size() > 1 && segment.front() == '0') return false;
  if (!isDecimal(segment)) return false;
  key.Decimal(segment);  // the empty segment orders as 0
  return true;
}

// A part of 64 bits or less is numeric; longer runs of digits are text.
bool writePart(std::string_view part, bool caseInsensitive, order::KeyWriter& key) {
  if (part.empty()) {
    key.Tag(emptyPartTag);
    return true;
  }
  const bool decimal = isDecimal(part);
  // Two texts of one value ("01", "1") order as neither against the other.
  if (decimal && part.size() > 1 && part.front() == '0') return false;
  if (decimal && (part.size() < 20 || (part.size() == 20 && part <= "18446744073709551615"))) {
    key.Decimal(part);
    return true;
  }
  key.Tag(textPartTag);
  if (caseInsensitive) {
    key.Text(part, [](char c) { return text::AsciiLower(c); });
  } else {
    key.Text(part);
  }
  return true;
}

}  // namespace

bool WriteSortKey(const std::array<std::string_view, 4>& segments, std::string_view prerelease,
                  bool caseInsensitive, order::KeyWriter& key) {
  for (const std::string_view segment : segments) {
    if (!writeSegment(segment, key)) return false;
  }
  if (prerelease.empty()) {
    key.Tag(releaseTag);
    return true;
  }
  key.Tag(prereleaseTag);
  // Empty parts at the end equal the absent parts of a shorter list: they are left out.
  prerelease = prerelease.substr(0, prerelease.find_last_not_of('.') + 1);
  for (std::size_t start = 0; start <= prerelease.size();) {
    const std::size_t dot = std::min(prerelease.find('.', start), prerelease.size());
    if (!writePart(prerelease.substr(start, dot - start), caseInsensitive, key)) return false;
    start = dot + 1;
  }
  return true;
}

namespace {

OrderFields orderFieldsOf(const VersionFields& fields) {
  return {storedSegments(fields), fields.prerelease.value_or("")};
}

}  // namespace

std::expected<std::vector<std::size_t>, SortFailure> SortOrder(
    std::span<const std::string_view> texts, ParseOptions options) {
  order::PackedOrder batch(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto fields = readVersionFields(texts[i], options.strict);
    if (!fields) return std::unexpected(SortFailure{i, InvalidVersionError()});
    order::KeyWriter key(batch.NextKey());
    if (WriteSortKey(storedSegments(*fields), fields->prerelease.value_or(""),
                     options.caseInsensitivePrereleases, key)) {
      batch.AddKeyed();
    } else {
      batch.AddUnkeyed();
    }
  }
  // Unkeyed versions are read again when they meet others; where they are many, what the order
  // reads of every version is kept instead.
  std::vector<OrderFields> kept;
  if (batch.UnkeyedCount() > texts.size() / 16) {
    kept.reserve(texts.size());
    for (const std::string_view text : texts) {
      kept.push_back(orderFieldsOf(*readVersionFields(text, options.strict)));
    }
  }
  const auto fieldsAt = [&](std::size_t i) {
    return kept.empty() ? orderFieldsOf(*readVersionFields(texts[i], options.strict)) : kept[i];
  };
  return batch.Order([&](std::size_t a, std::size_t b) {
    return compareOrderFields(fieldsAt(a), fieldsAt(b), options.caseInsensitivePrereleases);
  });
}

std::vector<std::size_t> SortOrder(std::span<const Version* const> versions) {
  order::PackedOrder batch(versions.size());
  // The left operand's case rule applies, so with versions of both rules no key can stand.
  const bool caseInsensitive = !versions.empty() && versions[0]->CaseInsensitivePrereleases();
  for (const Version* version : versions) {
    order::KeyWriter key(batch.NextKey());
    if (version->CaseInsensitivePrereleases() == caseInsensitive &&
        WriteSortKey({version->Major(), version->Minor(), version->Patch(), version->Revision()},
                     version->Prerelease(), caseInsensitive, key)) {
      batch.AddKeyed();
    } else {
      batch.AddUnkeyed();
    }
  }
  return batch.Order(
      [&](std::size_t a, std::size_t b) { return versions[a]->CompareTo(*versions[b]); });
}

}  // namespace zodider::xsemver
