// Constraints on extended semantic versions: operator-and-version pairs such as ">= 1.2, < 2",
// hyphen ranges "1.2 - 1.4" and alternatives joined by "||", checked against the versions of
// version.h.
//
//   auto constraints = zodider::xsemver::ParseConstraints(">= 1.2, < 2 || 3.x");
//   if (!constraints) return errors::Failure(constraints.error());
//   if (auto checked = constraints->Check(*version); !checked) {
//     std::cerr << checked.error().Message() << '\n';   // why the version does not satisfy them
//   }
//
// Parsed constraints are immutable and may be checked from any number of threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pkg/zodider/xsemver/result.h"
#include "pkg/zodider/xsemver/version.h"

namespace zodider::xsemver {

namespace detail {
struct ConstraintGroups;
}

class Constraints {
 public:
  // The text the constraints were read from.
  const std::string& Text() const;
  // Success when the version satisfies every pair of at least one alternative; otherwise the
  // reason why the first alternative rejects it.
  Result<void> Check(const Version& version) const;

 private:
  friend Result<Constraints> ParseConstraints(std::string_view text);
  explicit Constraints(std::shared_ptr<const detail::ConstraintGroups> groups)
      : groups_(std::move(groups)) {}
  std::shared_ptr<const detail::ConstraintGroups> groups_;
};

// Reads a constraint text. Pairs of an operator (=, !=, >, <, >=, =>, <=, =<, ~, ~>, ^ or none)
// and a version are joined by commas or white space and must all hold; "A - B" means ">= A, <= B";
// alternatives joined by "||" need only one to hold. A missing or wildcard minor or patch leaves
// that segment open ("1.2" is 1.2.x); a wildcard major admits every release.
Result<Constraints> ParseConstraints(std::string_view text);

}  // namespace zodider::xsemver
