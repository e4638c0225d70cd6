/*
 * Accepts only letters and dots from start to end: "System" passes, "Serilog2" fails.
 */
#include "pkg/sourcerepos/analyzer_nuget.h"

#include "pkg/iox/pattern.h"

namespace sourcerepos {

const re2::RE2& PackageIdPattern() {
  static const auto pattern = iox::MustCompile(R"(^[a-zA-Z\.]+$)");
  return *pattern;
}

}  // namespace sourcerepos
