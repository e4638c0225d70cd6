/*
 * Finds separator runs anywhere in a name: "a-_b" holds one.
 */
#include "pkg/iox/pattern.h"
#include "pkg/python/python.h"

namespace python {

const re2::RE2& NameSeparatorPattern() {
  static const auto pattern = iox::MustCompile(R"((?m)[-_.]+)");
  return *pattern;
}

}  // namespace python
