/*
 * Turns a constraint text into alternatives of version comparisons and evaluates them against a
 * candidate version. Parse splits the text at "||"; parseAlternative rewrites hyphen ranges as
 * bounds, checks the whole list against one pattern and then extracts the pairs with another. Each
 * pair stores its parsed version and the comparison function found for its operator, so Check only
 * calls functions and reads no text. Malformed input comes back as an error value, whereas a
 * disagreement between the patterns and the operator table throws std::logic_error.
 */
#include "pkg/zodider/maven/constraints.h"

#include <re2/re2.h>

#include "pkg/zodider/maven/constraints_internal.h"

#include <stdexcept>

namespace zodider::maven {

namespace {

const Error emptyConstraint{"empty constraint"};
const Error invalidConstraint{
    "expected [operator]version pairs joined by commas or white space, or a range \"A - B\" "
    "(versions of digits, lower-case letters, x, X, *, \".\" and \"-\")"};
const Error barInConstraintVersion{"a constraint version cannot contain \"|\""};
const Error emptyAlternative{"empty alternative beside \"||\""};

constexpr std::string_view blanks = " \t\n\v\f\r";

// The relation is used only on failure, so callers pass the opposite of their operator: "<" fails
// with "is greater than or equal to".
checkResult decide(bool satisfied, const char* relation, const Version& candidate,
                   const constraint& c) {
  if (satisfied) return {true, std::nullopt};
  return {false, Error(candidate.String() + " " + relation + " " + c.orig)};
}

// Dereferences the parsed version, so a constraint must have one before it is checked;
// parseAlternative sets it.
int compareWith(const Version& candidate, const constraint& c) {
  return candidate.CompareTo(*c.con);
}

// Fills the two "%s" places of a pattern template, in order.
std::string fillTemplate(std::string_view pattern, std::string_view first,
                         std::string_view second) {
  std::string out;
  std::string_view rest = pattern;
  // Only the pattern is searched for "%s", never an inserted value. Fewer than two places throw; a
  // third would stay in the text.
  for (std::string_view value : {first, second}) {
    const auto at = rest.find("%s");
    if (at == std::string_view::npos) throw std::logic_error("pattern template lacks %s");
    out.append(rest.substr(0, at)).append(value);
    rest.remove_prefix(at + 2);
  }
  return out.append(rest);
}

// Constraint texts are bytes: Latin-1 keeps every byte one character and any byte sequence valid.
const re2::RE2& compile(std::string_view pattern, std::string_view first, std::string_view second) {
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  // A bad pattern is reported by the exception below, so RE2 need not log it as well.
  options.set_log_errors(false);
  const std::string text = fillTemplate(pattern, first, second);
  auto* compiled = new re2::RE2(text, options);  // lives as long as the process
  if (!compiled->ok()) {
    throw std::logic_error("constraint pattern does not compile: " + compiled->error());
  }
  return *compiled;
}

}  // namespace

// The objects above are local to this source; these references give them names that other sources
// can use.
const Error& ErrEmptyConstraint = emptyConstraint;
const Error& ErrInvalidConstraint = invalidConstraint;
const Error& ErrBarInConstraintVersion = barInConstraintVersion;
const Error& ErrEmptyAlternative = emptyAlternative;

checkResult constraintNotEqual(const Version& candidate, const constraint& c) {
  return decide(compareWith(candidate, c) != 0, "is equal to", candidate, c);
}

checkResult constraintGreaterThan(const Version& candidate, const constraint& c) {
  return decide(compareWith(candidate, c) > 0, "is less than or equal to", candidate, c);
}

checkResult constraintLessThan(const Version& candidate, const constraint& c) {
  return decide(compareWith(candidate, c) < 0, "is greater than or equal to", candidate, c);
}

checkResult constraintGreaterThanEqual(const Version& candidate, const constraint& c) {
  return decide(compareWith(candidate, c) >= 0, "is less than", candidate, c);
}

checkResult constraintLessThanEqual(const Version& candidate, const constraint& c) {
  return decide(compareWith(candidate, c) <= 0, "is greater than", candidate, c);
}

// Here "~" is plain equality: no upper bound is derived from the version.
checkResult constraintTildeOrEqual(const Version& candidate, const constraint& c) {
  return decide(compareWith(candidate, c) == 0, "is not equal to", candidate, c);
}

// Compares the whole operator, so ">" is not mistaken for ">=". An unknown one gives a null
// pointer, which the caller must test.
cfunc lookupOperator(std::string_view operatorText) {
  for (const auto& [text, function] : operatorTable) {
    if (text == operatorText) return function;
  }
  return nullptr;
}

// Compiled on the first call; C++ initialises a local static once even when threads arrive
// together. The anchors admit exactly one constraint.
const re2::RE2& singleConstraintPattern() {
  static const re2::RE2& pattern =
      compile(R"(^\s*(%s)\s*(%s)\s*$)", operatorAlternatives, constraintVersionPattern);
  return pattern;
}

// White space is required around the hyphen because a version may contain one: "1.0-2" stays a
// single version. The rewrite in parseAlternative reads the second bound as group 3, so the
// version pattern must hold exactly one group of its own.
const re2::RE2& hyphenRangePattern() {
  static const re2::RE2& pattern =
      compile(R"(\s*(%s)\s+-\s+(%s)\s*)", constraintVersionPattern, constraintVersionPattern);
  return pattern;
}

// Unanchored, so a search can step over commas and blanks between pairs. The caller reads groups 1
// and 2 as operator and version, so the operator alternatives must not capture anything
// themselves.
const re2::RE2& constraintPairPattern() {
  static const re2::RE2& pattern =
      compile(R"((%s)\s*(%s))", operatorAlternatives, constraintVersionPattern);
  return pattern;
}

// The comma is optional after every pair, so white space alone can separate pairs and a trailing
// comma is accepted.
const re2::RE2& constraintListPattern() {
  static const re2::RE2& pattern =
      compile(R"(^(\s*(%s)\s*(%s)\s*\,?)+$)", operatorAlternatives, constraintVersionPattern);
  return pattern;
}

namespace {

// One alternative: constraints that must all hold.
Expected<std::vector<constraint>> parseAlternative(std::string_view text) {
  // Hyphen ranges become the pair of bounds they stand for, then the text is an ordinary list.
  std::string expanded(text);
  // "1.0 - 2.0" becomes " >= 1.0, <= 2.0 "; the outer blanks keep the bounds apart from their
  // neighbours.
  re2::RE2::GlobalReplace(&expanded, hyphenRangePattern(), R"( >= \1, <= \3 )");
  // Must come before the extraction loop, whose unanchored search would skip over stray characters
  // without complaint.
  if (!re2::RE2::FullMatch(expanded, constraintListPattern())) {
    return Unexpected(ErrInvalidConstraint);
  }

  std::vector<constraint> constraints;
  // A view into the expanded text, which must stay unchanged until the loop ends.
  re2::StringPiece input(expanded);
  std::string operatorText;
  std::string versionText;
  while (re2::RE2::FindAndConsume(&input, constraintPairPattern(), &operatorText, &versionText)) {
    // The grammar admits "|" in versions, but a version holding one is always a mistyped
    // alternative; reading it as a qualifier would silently give a wrong answer.
    if (versionText.find('|') != std::string::npos) return Unexpected(ErrBarInConstraintVersion);
    auto version = Version::Parse(versionText);
    if (!version) return Unexpected(version.error());
    const cfunc function = lookupOperator(operatorText);
    // The operator has already matched the pattern, so a miss means that pattern and table
    // disagree, not that the input is wrong.
    if (function == nullptr) throw std::logic_error("operator outside the operator table");
    constraints.push_back({std::make_shared<const Version>(std::move(*version)), versionText,
                           operatorText, function});
  }
  // The list pattern demands at least one pair. Check relies on this, since an empty alternative
  // would count as satisfied.
  if (constraints.empty()) throw std::logic_error("constraint list without a constraint");
  return constraints;
}

}  // namespace

Expected<Constraints> Constraints::Parse(std::string_view text) {
  if (text.find_first_not_of(blanks) == std::string_view::npos) {
    return Unexpected(ErrEmptyConstraint);
  }
  auto result = std::make_shared<detail::ConstraintAlternatives>();
  for (std::size_t start = 0;;) {
    const std::size_t bars = text.find("||", start);
    // Without further bars the length is npos minus start, which substr clamps to the rest of the
    // text. "1 || 2" gives "1 " and, from offset 4, " 2".
    const std::string_view alternative = text.substr(start, bars - start);
    if (alternative.find_first_not_of(blanks) == std::string_view::npos) {
      return Unexpected(ErrEmptyAlternative);
    }
    auto constraints = parseAlternative(alternative);
    if (!constraints) return Unexpected(constraints.error());
    result->alternatives.push_back(std::move(*constraints));
    if (bars == std::string_view::npos) break;
    // After a trailing "||" start equals the text's size, so the next round sees an empty
    // alternative and returns the error.
    start = bars + 2;
  }
  return Constraints(std::move(result));
}

checkResult Constraints::Check(const Version& candidate) const {
  std::optional<Error> firstReason;
  for (const auto& alternative : alternatives_->alternatives) {
    checkResult result{true, std::nullopt};
    for (const auto& c : alternative) {
      // Stops at the first failure, so the result holds that constraint's reason.
      result = c.function(candidate, c);
      if (!result.first) break;
    }
    if (result.first) return result;
    // Later reasons are dropped: 2 checked against "< 1 || > 3" reports why "< 1" failed.
    if (!firstReason) firstReason = std::move(result.second);
  }
  return {false, std::move(firstReason)};
}

// A hyphen range comes back as its two bounds, because it was rewritten before the pairs were
// read.
std::string Constraints::String() const {
  std::string out;
  for (const auto& alternative : alternatives_->alternatives) {
    if (!out.empty()) out += " || ";
    for (std::size_t i = 0; i < alternative.size(); ++i) {
      if (i > 0) out += ", ";
      out += alternative[i].string();
    }
  }
  return out;
}

}  // namespace zodider::maven
