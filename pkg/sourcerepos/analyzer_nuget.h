// Source repositories analysed for their NuGet packages: the rules for the package ids found in
// project files. The pattern is compiled once, on first use, and read-only afterwards.
#pragma once

#include <re2/re2.h>

namespace sourcerepos {

// A whole text of letters and dots, as a package id of a project file.
const re2::RE2& PackageIdPattern();

}  // namespace sourcerepos
