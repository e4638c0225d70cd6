// A program outside the project that uses the installed libraries the way a user would: only
// the installed headers, the installed static libraries and what they depend on.
#include <iostream>
#include <nlohmann/json.hpp>

#include "pkg/templates/fs_generated.h"
#include "pkg/templates/render/render.h"
#include "pkg/zodider/maven/version.h"
#include "pkg/zodider/xsemver/constraints.h"
#include "pkg/zodider/xsemver/version.h"

// Returns 1 as soon as something cannot be parsed or rendered. The answers to the comparisons are
// only printed, so the exit status is 0 even when one is wrong and the output has to be read as
// well.
int main() {
  namespace xsemver = zodider::xsemver;
  // Numeric ordering puts 1.2.3 before 1.10, where comparing text would reverse them. The range
  // excludes its upper bound, so the expected answers are yes for the first and no for the second.
  const auto older = xsemver::ParseVersion("1.2.3");
  const auto newer = xsemver::ParseVersion("v1.10");
  const auto range = xsemver::ParseConstraints(">= 1.2, < 1.10");
  if (!older || !newer || !range) {
    std::cout << "xsemver: cannot parse\n";
    return 1;
  }
  std::cout << "xsemver: " << older->String() << (older->LessThan(*newer) ? " < " : " >= ")
            << newer->String() << "; in range: " << (range->Check(*older) ? "yes" : "no") << ", "
            << (range->Check(*newer) ? "yes" : "no") << '\n';

  // In Maven's ordering a release candidate precedes its release, and GA denotes the release
  // itself.
  const auto candidate = zodider::maven::Version::Parse("1.0-RC1");
  const auto release = zodider::maven::Version::Parse("1.0.0-GA");
  if (!candidate || !release) {
    std::cout << "maven: cannot parse\n";
    return 1;
  }
  std::cout << "maven: " << release->String()
            << ", 1.0-RC1 before it: " << (candidate->CompareTo(*release) < 0 ? "yes" : "no")
            << '\n';

  const auto page = templates::render::RenderMember(
      templates::TemplateFS, "/saas/errors/default.html", {{"Title", "<Not found>"}});
  if (!page) {
    std::cout << "templates: " << page.error().Message() << '\n';
    return 1;
  }
  // The angle brackets in the title must come out as entities.
  const bool escaped =
      page->find("<title>Korvanta | Error | &lt;Not found&gt;</title>") != std::string::npos;
  std::cout << "templates: rendered, title escaped: " << (escaped ? "yes" : "no") << '\n';
  return 0;
}
