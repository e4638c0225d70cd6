// NuGet package pushes: the parts of a package manifest that the service reads. The pattern is
// compiled once, on first use, and read-only afterwards.
#pragma once

#include <memory>

#include <re2/re2.h>

namespace nuget {

// A version element of a package manifest and its text.
struct VersionElementPattern {
  std::unique_ptr<const re2::RE2> regex;
  int version;  // position of the group `version`
};

const VersionElementPattern& VersionElement();

}  // namespace nuget
