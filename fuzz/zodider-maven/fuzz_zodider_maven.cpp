// Feeds arbitrary bytes to the Maven version and constraint parsers. The input is split at the
// first two newlines into a constraint text and two version texts; every line after the first
// is also one version of a batch that is sorted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/zodider_batch.h"
#include "pkg/zodider/maven/constraints.h"
#include "pkg/zodider/maven/sort.h"
#include "pkg/zodider/maven/sort_internal.h"
#include "pkg/zodider/maven/version.h"

namespace {

namespace maven = zodider::maven;

std::string_view nextField(std::string_view& rest) {
  const auto end = rest.find('\n');
  const auto field = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return field;
}

// The keys of the batch's keyed versions compare as the versions do, and texts of numbers are
// keyed straight from the text as the general reader keys them.
void checkKeys(const std::vector<std::string_view>& lines,
               const std::vector<maven::Version>& versions) {
  std::vector<std::string> keys(lines.size());
  std::vector<bool> keyed(lines.size());
  maven::KeyStarts starts;
  std::vector<maven::FlatPart> flat;
  std::string partText;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (maven::readFlat(lines[i], flat, partText) != nullptr) std::abort();
    zodider::order::KeyWriter writer(keys[i]);
    keyed[i] = maven::WriteSortKey(flat, partText, writer, starts);
    std::string straight;
    zodider::order::KeyWriter straightWriter(straight);
    maven::KeyStarts straightStarts;
    if (maven::WriteNumbersKey(lines[i], straightWriter, straightStarts) &&
        (!keyed[i] || straight != keys[i])) {
      std::abort();
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(keys[i].data());
    keyed[i] = keyed[i] && maven::SettleKeyStart({bytes, keys[i].size()}, starts);
  }
  checkKeysCompareAsVersions(keys, keyed, versions);
}

// The batch sort gives the stable merge by CompareTo, or fails at the first text that does not
// read.
void checkBatch(std::string_view input) {
  const std::vector<std::string_view> lines = linesAfterTheFirst(input);
  const auto versions = checkBatchOrder<maven::Version>(
      lines, [](std::string_view text) { return maven::Version::Parse(text); },
      [](const std::vector<std::string_view>& texts) { return maven::SortOrder(texts); });
  if (!versions) return;
  checkKeys(lines, *versions);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const auto constraintText = nextField(rest);
  const auto leftText = nextField(rest);
  const auto rightText = rest;

  const auto constraints = maven::Constraints::Parse(constraintText);
  const auto left = maven::Version::Parse(leftText);
  const auto right = maven::Version::Parse(rightText);
  if (left) {
    if (left->CompareTo(*left) != 0) std::abort();
    (void)left->String();
    (void)left->Release();
    if (constraints) {
      const auto [satisfied, error] = constraints->Check(*left);
      if (satisfied == error.has_value()) std::abort();
      (void)constraints->String();
    }
  }
  if (left && right && sign(left->CompareTo(*right)) != -sign(right->CompareTo(*left))) {
    std::abort();
  }

  // The batch sort reads the texts as Parse does and orders them as CompareTo does.
  const std::string_view texts[] = {leftText, rightText};
  const auto sorted = maven::SortOrder(texts);
  if (sorted.has_value() != (left && right)) std::abort();
  if (!sorted && sorted.error().index != (left ? 1u : 0u)) std::abort();
  if (sorted && (sorted->at(0) == 1) != (right->CompareTo(*left) < 0)) std::abort();

  checkBatch(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
