// Batches large enough for the sorts' radix path (4,096 distinct keys and more). The first byte
// picks the scheme (Maven, or extended semver with or without its options); every line after it
// is a piece, and the batch is some 4,100 to 5,100 texts made of the pieces with numbers put
// before or after them, in an order drawn from the input. The batch sort must give the stable
// merge by CompareTo, or fail at the first text that does not read; sorting the read versions
// must give the same order as sorting their texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/zodider_batch.h"
#include "pkg/zodider/maven/sort.h"
#include "pkg/zodider/maven/version.h"
#include "pkg/zodider/xsemver/sort.h"
#include "pkg/zodider/xsemver/version.h"

namespace {

namespace maven = zodider::maven;
namespace xsemver = zodider::xsemver;

std::vector<std::string_view> piecesOf(std::string_view input) {
  std::vector<std::string_view> pieces;
  while (!input.empty() && pieces.size() < 64) {
    const auto end = input.find('\n');
    pieces.push_back(input.substr(0, end));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  if (pieces.empty()) pieces.emplace_back("1");
  return pieces;
}

// The texts of the batch: each a piece alone, or with a number after a dot, before a dot or
// after a dash, chosen by a generator seeded from the input.
std::vector<std::string> batchOf(std::string_view input) {
  std::uint64_t state = 0x9E3779B97F4A7C15u ^ input.size();
  for (const char c : input) state = (state ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const std::vector<std::string_view> pieces = piecesOf(input);
  const std::size_t count = 4100 + next() % 1000;
  std::vector<std::string> texts;
  texts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string piece(pieces[next() % pieces.size()]);
    const std::string number = std::to_string(next() % (i % 3 == 0 ? 10 : 100000));
    switch (next() % 4) {
      case 0:
        texts.push_back(piece);
        break;
      case 1:
        texts.push_back(piece + "." + number);
        break;
      case 2:
        texts.push_back(number + "." + piece);
        break;
      default:
        texts.push_back(piece + "-" + number);
        break;
    }
  }
  return texts;
}

template <typename Version>
std::vector<const Version*> pointersTo(const std::vector<Version>& versions) {
  std::vector<const Version*> pointers;
  for (const Version& version : versions) pointers.push_back(&version);
  return pointers;
}

void checkMaven(const std::vector<std::string_view>& texts) {
  const auto versions = checkBatchOrder<maven::Version>(
      texts, [](std::string_view text) { return maven::Version::Parse(text); },
      [](const std::vector<std::string_view>& all) { return maven::SortOrder(all); });
  if (versions && maven::SortOrder(pointersTo(*versions)) != *maven::SortOrder(texts)) {
    std::abort();
  }
}

void checkXsemver(const std::vector<std::string_view>& texts, xsemver::ParseOptions options) {
  const auto versions = checkBatchOrder<xsemver::Version>(
      texts, [&](std::string_view text) { return xsemver::ParseVersion(text, options); },
      [&](const std::vector<std::string_view>& all) { return xsemver::SortOrder(all, options); });
  if (versions &&
      xsemver::SortOrder(pointersTo(*versions)) != *xsemver::SortOrder(texts, options)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::string> batch = batchOf(input);
  const std::vector<std::string_view> texts(batch.begin(), batch.end());
  switch (data[0] % 4) {
    case 0:
      checkMaven(texts);
      break;
    case 1:
      checkXsemver(texts, {});
      break;
    case 2:
      checkXsemver(texts, {.strict = true});
      break;
    default:
      checkXsemver(texts, {.caseInsensitivePrereleases = true});
      break;
  }
  return 0;
}
