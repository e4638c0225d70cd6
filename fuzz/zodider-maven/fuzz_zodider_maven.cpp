// Feeds arbitrary bytes to the Maven version and constraint parsers. The input is split at the
// first two newlines into a constraint text and two version texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pkg/zodider/maven/constraints.h"
#include "pkg/zodider/maven/sort.h"
#include "pkg/zodider/maven/version.h"

namespace {

namespace maven = zodider::maven;

int sign(int value) { return (value > 0) - (value < 0); }

std::string_view nextField(std::string_view& rest) {
  const auto end = rest.find('\n');
  const auto field = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return field;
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
  return 0;
}
