/*
 * Compiles the account-name pattern on the first call and shares it.
 */
#include "pkg/iam/types.h"

#include "pkg/iox/pattern.h"

namespace iam {

const re2::RE2& AccountNamePattern() {
  static const auto pattern = iox::MustCompile(R"(^[a-z\d][a-z\d-]{2,32}$)");
  return *pattern;
}

}  // namespace iam
