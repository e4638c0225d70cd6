/*
 * Splits at the first separator after the first character: "a@b@c" gives "b@c" as version.
 */
#include "pkg/plugins/matching.h"

#include "pkg/iox/pattern.h"

namespace plugins {

const re2::RE2& ReferencePattern() {
  static const auto pattern = iox::MustCompile(R"(^(.+?)(?:[ @](.+))?$)");
  return *pattern;
}

}  // namespace plugins
