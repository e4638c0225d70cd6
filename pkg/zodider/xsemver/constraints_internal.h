// Package-private parts of the constraint half: the constraint record, its eight checks, the
// operator table and the constraint text expressions.
#pragma once

#include <re2/re2.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/zodider/xsemver/constraints.h"
#include "pkg/zodider/xsemver/version.h"

namespace zodider::xsemver {

struct constraint {
  Version con;
  std::string orig;      // the version text as written
  std::string origfunc;  // the operator text as written
  bool minorDirty = false;
  bool dirty = false;
  bool patchDirty = false;

  std::string string() const { return origfunc + orig; }
};

using CheckResult = std::pair<bool, std::optional<Error>>;
using cfunc = CheckResult (*)(const Version& version, const constraint& c);

CheckResult constraintTildeOrEqual(const Version& version, const constraint& c);
CheckResult constraintNotEqual(const Version& version, const constraint& c);
CheckResult constraintGreaterThan(const Version& version, const constraint& c);
CheckResult constraintLessThan(const Version& version, const constraint& c);
CheckResult constraintGreaterThanEqual(const Version& version, const constraint& c);
CheckResult constraintLessThanEqual(const Version& version, const constraint& c);
CheckResult constraintTilde(const Version& version, const constraint& c);
CheckResult constraintCaret(const Version& version, const constraint& c);

struct OperatorEntry {
  std::string_view text;
  cfunc check;
};

inline constexpr std::array<OperatorEntry, 12> operatorTable{{
    {"", &constraintTildeOrEqual},
    {"=", &constraintTildeOrEqual},
    {"!=", &constraintNotEqual},
    {">", &constraintGreaterThan},
    {"<", &constraintLessThan},
    {">=", &constraintGreaterThanEqual},
    {"=>", &constraintGreaterThanEqual},
    {"<=", &constraintLessThanEqual},
    {"=<", &constraintLessThanEqual},
    {"~", &constraintTilde},
    {"~>", &constraintTilde},
    {"^", &constraintCaret},
}};

// The check of an operator text, or null when the text is no operator.
cfunc findOperator(std::string_view text);

// The constraint text expressions, each compiled on first use.
const RE2& namedPairPattern();
const RE2& bareRangePattern();
const RE2& singleConstraintPattern();
const RE2& hyphenRangePattern();
const RE2& constraintPairPattern();
const RE2& constraintListPattern();

namespace detail {
// One pair of a parsed text with the check it runs; a wildcard major runs ">=" on 0.0.0.
struct ParsedConstraint {
  constraint record;
  cfunc check;
};

struct ConstraintGroups {
  std::string text;
  std::vector<std::vector<ParsedConstraint>> alternatives;
};
}  // namespace detail

}  // namespace zodider::xsemver
