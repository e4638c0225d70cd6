// Extended semantic versions: up to four numeric segments (major, minor, patch, revision), an
// optional pre-release and optional build metadata, with wildcard segments (x, X, *). The
// library reads version texts as package registries write them, orders them by semantic
// version precedence and checks them against constraints (constraints.h).
//
//   auto version = zodider::xsemver::ParseVersion("v1.2.3-beta.1+build.5");
//   if (!version) std::cerr << version.error().Message() << '\n';   // one line
//   else if (version->LessThan(*other)) ...                          // precedence order
//
// A malformed text is an errors::Error, one of the fixed errors below where one applies
// (compare with it to recognise it). Versions are immutable values; every operation may run on
// any number of threads at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/zodider/xsemver/result.h"

namespace zodider::xsemver {

// The fixed errors; each returns the same object every time.
const Error& SegmentStartsWithZeroError();  // "Version segment starts with 0"
const Error& InvalidPrereleaseError();      // "Invalid Prerelease string"
const Error& InvalidMetadataError();        // "Invalid Metadata string"
const Error& InvalidVersionError();         // a text that is not a version
const Error& InvalidPatchNumberError();     // IncPatch on a patch that is not a 64-bit number
const Error& PatchOverflowError();          // IncPatch on the largest 64-bit patch

namespace detail {
struct VersionAccess;
}

struct VersionResult;

class Version {
 public:
  // The version 0.0.0 of the empty text.
  Version() = default;

  // Negative, zero or positive as this version orders before, with or after `other`. A wildcard
  // segment of this version matches anything; the result may be any magnitude (100 against 9 in
  // one segment gives 2).
  int CompareTo(const Version& other) const;
  bool LessThan(const Version& other) const { return CompareTo(other) < 0; }
  bool GreaterThan(const Version& other) const { return CompareTo(other) > 0; }
  bool Equal(const Version& other) const { return CompareTo(other) == 0; }

  // MAJOR.MINOR.PATCH[.REVISION][-PRERELEASE][+METADATA], segments as stored, no leading "v".
  std::string String() const;
  const std::string& Original() const { return original_; }
  const std::string& Major() const { return major_; }
  const std::string& Minor() const { return minor_; }
  const std::string& Patch() const { return patch_; }
  const std::string& Revision() const { return revision_; }
  const std::string& Prerelease() const { return pre_; }
  const std::string& Metadata() const { return metadata_; }
  bool CaseInsensitivePrereleases() const { return caseInsensitivePrereleases_; }

  // The next patch version, without pre-release and metadata (a pre-release version becomes its
  // release). On failure the error comes with the version as far as it was made.
  VersionResult IncPatch() const;
  // The same version with another pre-release (empty removes it); on failure an unchanged copy.
  VersionResult SetPrerelease(std::string_view prerelease) const;
  // The same version with other metadata (empty removes it); on failure an unchanged copy.
  VersionResult SetMetadata(std::string_view metadata) const;

 private:
  friend struct detail::VersionAccess;

  std::string original_;
  std::string major_;
  std::string minor_;
  std::string patch_;
  std::string revision_;
  std::string pre_;
  std::string metadata_;
  bool caseInsensitivePrereleases_ = false;
};

struct VersionResult {
  Version version;
  std::optional<Error> error;
};

struct ParseOptions {
  // Only decimal segments; no wildcards.
  bool strict = false;
  // Pre-release parts of the parsed version compare lower-cased when it is the left operand.
  bool caseInsensitivePrereleases = false;
};

// Reads [v]MAJOR[.MINOR[.PATCH[.REVISION]]][-PRERELEASE][+METADATA]. A missing minor or patch is
// stored as "0", a missing revision as empty; `Original` keeps the text as given.
Result<Version> ParseVersion(std::string_view text, ParseOptions options = {});

}  // namespace zodider::xsemver
