// Maven version constraints: operator-and-version pairs such as ">= 1.2, < 2", hyphen ranges
// "1.0 - 2.0" and alternatives joined by "||", checked against Version's order.
//
//   auto constraints = zodider::maven::Constraints::Parse(">= 1.0, < 2 || 3.x");
//   auto [satisfied, reason] = constraints->Check(*version);
//
// Parsed constraints are immutable and may be checked from any number of threads at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/zodider/maven/version.h"

namespace zodider::maven {

// Fixed validation errors of constraint texts.
extern const Error& ErrEmptyConstraint;
extern const Error& ErrInvalidConstraint;
extern const Error& ErrBarInConstraintVersion;
extern const Error& ErrEmptyAlternative;

// A satisfied check carries no error; an unsatisfied one always says why.
using checkResult = std::pair<bool, std::optional<Error>>;

namespace detail {
struct ConstraintAlternatives;
}

// Alternatives joined by "||", of which one must hold; each is a list of constraints that must
// all hold: single constraints joined by commas or white space, and hyphen ranges "A - B" meaning
// ">= A, <= B". Operators: = != > < >= => <= =< ~ and none; "~" and none mean "=".
class Constraints {
 public:
  static Expected<Constraints> Parse(std::string_view text);

  // Whether candidate satisfies every constraint of at least one alternative; when not, the
  // reason of the first constraint that fails in the first alternative.
  checkResult Check(const Version& candidate) const;
  // The constraints as read: "op version" pairs joined by ", ", alternatives by " || ".
  std::string String() const;

 private:
  explicit Constraints(std::shared_ptr<const detail::ConstraintAlternatives> alternatives)
      : alternatives_(std::move(alternatives)) {}

  std::shared_ptr<const detail::ConstraintAlternatives> alternatives_;
};

}  // namespace zodider::maven
