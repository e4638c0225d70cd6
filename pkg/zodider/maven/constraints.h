// Maven version constraints: operators over the order of Version, and the texts that list them.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/zodider/maven/version.h"

namespace re2 {
class RE2;
}

namespace zodider::maven {

// Fixed validation errors of constraint texts.
extern const Error& ErrEmptyConstraint;
extern const Error& ErrInvalidConstraint;
extern const Error& ErrBarInConstraintVersion;
extern const Error& ErrEmptyAlternative;

// ---- Package internals. ----

struct constraint;

// A satisfied check carries no error; an unsatisfied one always says why.
using checkResult = std::pair<bool, std::optional<Error>>;
using cfunc = checkResult (*)(const Version& candidate, const constraint& c);

struct constraint {
  std::shared_ptr<const Version> con;
  std::string orig;      // the version as written
  std::string origfunc;  // the operator as written
  cfunc function;        // looked up from operatorTable by origfunc

  std::string string() const { return origfunc + orig; }
};

checkResult constraintNotEqual(const Version& candidate, const constraint& c);
checkResult constraintGreaterThan(const Version& candidate, const constraint& c);
checkResult constraintLessThan(const Version& candidate, const constraint& c);
checkResult constraintGreaterThanEqual(const Version& candidate, const constraint& c);
checkResult constraintLessThanEqual(const Version& candidate, const constraint& c);
checkResult constraintTildeOrEqual(const Version& candidate, const constraint& c);

inline constexpr std::array<std::pair<std::string_view, cfunc>, 10> operatorTable{{
    {"", constraintTildeOrEqual},
    {"=", constraintTildeOrEqual},
    {"!=", constraintNotEqual},
    {">", constraintGreaterThan},
    {"<", constraintLessThan},
    {">=", constraintGreaterThanEqual},
    {"=>", constraintGreaterThanEqual},
    {"<=", constraintLessThanEqual},
    {"=<", constraintLessThanEqual},
    {"~", constraintTildeOrEqual},
}};

// The operation of an operator text, or nullptr when the text is no operator.
cfunc lookupOperator(std::string_view operatorText);

inline constexpr std::string_view operatorAlternatives = "=||!=|>|<|>=|=>|<=|=<|~";
inline constexpr std::string_view constraintVersionPattern = R"(v?([0-9|a-z|x|X|\*\.\-]+)+)";

// The grammar of constraint texts, compiled on first use.
const re2::RE2& singleConstraintPattern();
const re2::RE2& hyphenRangePattern();
const re2::RE2& constraintPairPattern();
const re2::RE2& constraintListPattern();

// ---- The public surface. ----

// Alternatives joined by "||", of which one must hold; each is a list of constraints that must
// all hold: single constraints joined by commas or white space, and hyphen ranges "A - B" meaning
// ">= A, <= B".
class Constraints {
 public:
  static Expected<Constraints> Parse(std::string_view text);

  // Whether candidate satisfies every constraint of at least one alternative; when not, the
  // reason of the first constraint that fails in the first alternative.
  checkResult Check(const Version& candidate) const;
  std::string String() const;

 private:
  std::vector<std::vector<constraint>> alternatives_;
};

}  // namespace zodider::maven
