/*
 * Matches the whole text: "x2" passes, "2x" fails on its leading digit.
 */
#include "pkg/packageurl/packageurl.h"

#include "pkg/iox/pattern.h"

namespace packageurl {

const re2::RE2& TypePattern() {
  static const auto pattern = iox::MustCompile(R"(^[A-Za-z\.\-_][0-9A-Za-z\.\-_]*$)");
  return *pattern;
}

}  // namespace packageurl
