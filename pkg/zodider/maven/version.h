// Maven versions: a version text read as a list of numbers, qualifiers and sub-lists, ordered by
// Maven's version-order rules.
//
//   auto version = zodider::maven::Version::Parse("1.0-RC1");   // 1-rc-1
//   if (version && version->CompareTo(*other) < 0) ...
//
// Reading is case-insensitive; "x", "X" and "*" tokens are wildcards that order equal to any part
// in their place, so the order over arbitrary texts is not transitive. Versions are immutable
// values; every operation may run on any number of threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/zodider/maven/expected.h"

namespace zodider::maven {

// Fixed validation errors of version texts.
extern const Error& ErrEmptyVersion;
extern const Error& ErrVersionTooDeep;

// Deepest nesting of sub-lists a version text may produce; keeps every recursive walk bounded.
inline constexpr std::size_t maxNesting = 256;

namespace detail {
struct VersionData;
struct VersionAccess;
}  // namespace detail

// One parsed version. Immutable; copies share the parsed parts.
class Version {
 public:
  // Reads text by Maven's version-order rules (case-insensitive; "x", "X" and "*" tokens are
  // wildcards). Fails on a text with nothing but separators and on absurd nesting.
  static Expected<Version> Parse(std::string_view text);

  // Negative, zero or positive as this version orders before, with or after other.
  int CompareTo(const Version& other) const;
  // The canonical form: numbers without leading zeros, qualifiers lower-cased and unaliased,
  // null parts dropped, "-" before each sub-list and "." elsewhere.
  std::string String() const;
  // The text the version was read from, as given.
  const std::string& Original() const noexcept;
  // True when every top-level part is a number.
  bool Release() const;

 private:
  friend struct detail::VersionAccess;
  explicit Version(std::shared_ptr<const detail::VersionData> data) : data_(std::move(data)) {}

  std::shared_ptr<const detail::VersionData> data_;
};

}  // namespace zodider::maven
