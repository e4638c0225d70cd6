/*
 * Supplies patterns anchored at both ends, so even a partial match must cover the whole text.
 */
#include "pkg/iox/pattern.h"
#include "pkg/maven/maven.h"

namespace mavenrepo {

const re2::RE2& VersionPattern() {
  // The dash after 0-9 is a literal one.
  static const auto pattern = iox::MustCompile(R"(^[a-zA-Z0-9][a-zA-Z0-9-_.+]*$)");
  return *pattern;
}

const re2::RE2& SnapshotVersionPattern() {
  // Something must precede the suffix: "1.0-SNAPSHOT" matches, "SNAPSHOT" alone does not.
  static const auto pattern = iox::MustCompile(R"(^[a-zA-Z0-9][a-zA-Z0-9-_.+]*?SNAPSHOT$)");
  return *pattern;
}

const re2::RE2& GroupIdPattern() {
  static const auto pattern = iox::MustCompile(R"(^[a-zA-Z][a-zA-Z0-9-._]*$)");
  return *pattern;
}

const re2::RE2& ArtifactIdPattern() {
  static const auto pattern = iox::MustCompile(R"(^[a-zA-Z][a-zA-Z0-9-_.]*$)");
  return *pattern;
}

const re2::RE2& FileNamePattern() {
  // For "a.jar.sha1" group 1 is "sha1", as $ rules out stopping at ".jar".
  static const auto pattern = iox::MustCompile(
      R"(^.+?\.(jar|sha[0-9]+|xml|md5|pom|module|zip|war|exe|aar|properties|json)$)");
  return *pattern;
}

}  // namespace mavenrepo
