/*
 * Finds operator runs anywhere in a text: "x~=1.4" yields "~=".
 */
#include "pkg/iox/pattern.h"
#include "pkg/python/python.h"

namespace python {

const re2::RE2& SpecifierOperatorPattern() {
  static const auto pattern = iox::MustCompile(R"([~!<>=]+)");
  return *pattern;
}

}  // namespace python
