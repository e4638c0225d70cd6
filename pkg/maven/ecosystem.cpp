/*
 * Hands out references to function-local statics, which live until program exit.
 */
#include "pkg/iox/pattern.h"
#include "pkg/maven/maven.h"

namespace mavenrepo {

const re2::RE2& ProjectElementPattern() {
  // Flag s lets the dot match newlines; U makes .* lazy.
  static const auto pattern = iox::MustCompile(R"((?sU)<project.*>)");
  return *pattern;
}

const re2::RE2& TimestampVersionPattern() {
  static const auto pattern = iox::MustCompile(R"(^([0-9.]*-[0-9]+))");
  return *pattern;
}

}  // namespace mavenrepo
