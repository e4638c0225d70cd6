// Python packages: the rules for version specifiers and for normalising package names. The
// patterns are compiled once, on first use, and read-only afterwards.
#pragma once

#include <re2/re2.h>

namespace python {

// A run of version-specifier operator characters ("~=", ">=", "!=", ...).
const re2::RE2& SpecifierOperatorPattern();

// A run of the name separators "-", "_" and ".", which name normalisation folds into one "-".
const re2::RE2& NameSeparatorPattern();

}  // namespace python
