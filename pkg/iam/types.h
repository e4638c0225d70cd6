// Identity and access: the rules for names the service accepts for accounts. The patterns are
// compiled once, on first use, and may be used from any thread.
#pragma once

#include <re2/re2.h>

namespace iam {

// A whole account name: a lower-case letter or digit, then 2 to 32 lower-case letters, digits
// or "-". Compiled on first use.
const re2::RE2& AccountNamePattern();

}  // namespace iam
