// Package-private parts of the Maven constraint half: the constraint record, its operations, the
// operator table and the constraint text patterns.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/zodider/maven/constraints.h"
#include "pkg/zodider/maven/version.h"

namespace re2 {
class RE2;
}

namespace zodider::maven {

struct constraint;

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

namespace detail {
// Alternatives of which one must hold, each a list of constraints that must all hold.
struct ConstraintAlternatives {
  std::vector<std::vector<constraint>> alternatives;
};
}  // namespace detail

}  // namespace zodider::maven
