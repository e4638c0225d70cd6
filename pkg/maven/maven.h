// The service's patterns for Maven repositories: project files, artifact file names, group and
// artifact ids, and the version texts that appear in repository paths. This is not the version
// order of Maven versions, which is zodider::maven (pkg/zodider/maven). The patterns are
// compiled once, on first use.
#pragma once

#include <re2/re2.h>

namespace mavenrepo {

// The opening of a project element: the shortest run from "<project" to the first ">",
// across line ends.
const re2::RE2& ProjectElementPattern();

// At the start of a text: digits and dots, a "-" and digits (group 1), as in the timestamped
// versions of snapshot builds.
const re2::RE2& TimestampVersionPattern();

// A whole version text: a letter or digit, then letters, digits and "-_.+".
const re2::RE2& VersionPattern();

// A version text as above that ends in SNAPSHOT.
const re2::RE2& SnapshotVersionPattern();

// A whole group id: a letter, then letters, digits and "-._".
const re2::RE2& GroupIdPattern();

// A whole artifact id: a letter, then letters, digits and "-_.".
const re2::RE2& ArtifactIdPattern();

// A whole repository file name with one of the known extensions (group 1).
const re2::RE2& FileNamePattern();

}  // namespace mavenrepo
