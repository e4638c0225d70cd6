// Plug-in references ("name@version" or "name version") as they are matched against installed
// plug-ins. The pattern is compiled once, on first use, and read-only afterwards.
#pragma once

#include <re2/re2.h>

namespace plugins {

// A whole plug-in reference: the name (group 1, as short as possible), then optionally a blank
// or "@" and the version (group 2). Compiled on first use.
const re2::RE2& ReferencePattern();

}  // namespace plugins
