// Package-private parts of the version half: the order and validation functions behind the
// operations of Version, and the two whole-text version patterns.
#pragma once

#include <re2/re2.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/zodider/xsemver/version.h"

namespace zodider::xsemver {

namespace detail {
// Builds versions field by field for the parsers of this package.
struct VersionAccess {
  static Version Make(std::string original, std::string major, std::string minor, std::string patch,
                      std::string revision, std::string pre, std::string metadata,
                      bool caseInsensitivePrereleases) {
    Version version;
    version.original_ = std::move(original);
    version.major_ = std::move(major);
    version.minor_ = std::move(minor);
    version.patch_ = std::move(patch);
    version.revision_ = std::move(revision);
    version.pre_ = std::move(pre);
    version.metadata_ = std::move(metadata);
    version.caseInsensitivePrereleases_ = caseInsensitivePrereleases;
    return version;
  }
  // The same from views, copied straight into the fields (parsing makes many versions).
  static Version Copy(std::string_view original, std::string_view major, std::string_view minor,
                      std::string_view patch, std::string_view revision, std::string_view pre,
                      std::string_view metadata, bool caseInsensitivePrereleases) {
    Version version;
    version.original_ = original;
    version.major_ = major;
    version.minor_ = minor;
    version.patch_ = patch;
    version.revision_ = revision;
    version.pre_ = pre;
    version.metadata_ = metadata;
    version.caseInsensitivePrereleases_ = caseInsensitivePrereleases;
    return version;
  }
};
}  // namespace detail

int compareSegment(std::string_view a, std::string_view b);
int comparePrerelease(std::string_view a, std::string_view b, bool caseInsensitive);
int comparePrePart(std::string_view a, std::string_view b, bool caseInsensitive);
// Null when the text passes, else one of the fixed errors.
const Error* validatePrerelease(std::string_view prerelease);
const Error* validateMetadata(std::string_view metadata);
bool isWildcard(std::string_view segment);
// True when every code point of `text` (UTF-8; a malformed sequence reads as U+FFFD) occurs in
// `characters`.
bool containsOnly(std::string_view text, std::string_view characters);

// A compiled whole-text version pattern with the positions of its named groups.
struct VersionPattern {
  explicit VersionPattern(std::string_view body);
  RE2 regex;
  int major;
  int minor;
  int patch;
  int revision;
  int prerelease;
  int build;
};

// Compiled on first use, then only read.
const VersionPattern& strictVersionPattern();
const VersionPattern& looseVersionPattern();

// The parts of a version text; absent optional parts are empty optionals.
struct VersionFields {
  std::string_view major;
  std::optional<std::string_view> minor;
  std::optional<std::string_view> patch;
  std::optional<std::string_view> revision;
  std::optional<std::string_view> prerelease;
  std::optional<std::string_view> build;
  friend bool operator==(const VersionFields&, const VersionFields&) = default;
};

// The named groups of the pattern for a text it matches whole.
std::optional<VersionFields> matchVersionGroups(const VersionPattern& pattern,
                                                std::string_view text);
// The same parts read by their delimiters, for a text that either pattern accepts.
VersionFields splitAcceptedVersion(std::string_view text);
// The parts of a well-formed text, read without the pattern; empty for every text it does not
// take, which the pattern then decides. It takes only texts the pattern (strict or loose) accepts
// and gives the same parts as its groups.
std::optional<VersionFields> scanVersionFields(std::string_view text, bool strict);
// The parts of a text as ParseVersion reads them: scanned, or else by the pattern; none when the
// text is no version.
std::optional<VersionFields> readVersionFields(std::string_view text, bool strict);

// What the order reads of a version: its four segments as a Version stores them (a missing minor
// or patch "0", a missing revision empty) and its pre-release.
struct OrderFields {
  std::array<std::string_view, 4> segments;
  std::string_view prerelease;
};
std::array<std::string_view, 4> storedSegments(const VersionFields& fields);
// Version::CompareTo on what the order reads of two versions.
int compareOrderFields(const OrderFields& left, const OrderFields& right, bool caseInsensitive);

}  // namespace zodider::xsemver
