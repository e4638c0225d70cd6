// Package URLs ("pkg:type/namespace/name@version"): the rules for their parts. The pattern is
// compiled once, on first use, and read-only afterwards.
#pragma once

#include <re2/re2.h>

namespace packageurl {

// A whole package type: a letter, ".", "-" or "_", then those or digits.
const re2::RE2& TypePattern();

}  // namespace packageurl
