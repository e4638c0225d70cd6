/*
 * Checks constraints at two levels. The lower tests build constraint records by hand, look their
 * check up with findOperator and compare both the verdict and the refusal text, so a wrong check
 * shows up without the parser in the way. The operator table and the text expressions get tests of
 * their own. The upper tests send whole texts through ParseConstraints and then Check, which
 * covers splitting, open segments and alternatives. The tests share no mutable state and can run
 * in any order; case tables drive most of them, and each failure is labelled with its case.
 */
#include "pkg/zodider/xsemver/constraints.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/zodider/xsemver/constraints_internal.h"
#include "pkg/zodider/xsemver/version_internal.h"

namespace zodider::xsemver {
namespace {

// A text that fails to parse is recorded as a failure without stopping the test, and a default
// Version stands in for it, so later mismatches in the same case may only be a consequence.
Version parse(std::string_view text) {
  auto version = ParseVersion(text);
  EXPECT_TRUE(version.has_value()) << text;
  return version.value_or(Version());
}

// The message with its "%s" places filled in order.
std::string message(std::string text, std::string_view first, std::string_view second) {
  // Each pass fills the first "%s" still left, so the order of the values matters. A template with
  // one place, such as kPrerelease, uses the first value and ignores the second.
  for (std::string_view value : {first, second}) {
    const auto place = text.find("%s");
    if (place != std::string::npos) text.replace(place, 2, value);
  }
  return text;
}

// The first place in these templates takes the version's String() form, the second the
// constraint's text as written.
constexpr const char* kPrerelease =
    "%s is a prerelease version and the constraint is only looking for release versions";
// The comparison messages state the relation that was found, which is the opposite of the
// operator: "<" refuses with this one, ">=" with kLess, ">" with kLessOrEqual and "<=" with
// kGreater.
constexpr const char* kGreaterOrEqual = "%s is greater than or equal to %s";
constexpr const char* kLess = "%s is less than %s";
constexpr const char* kLessOrEqual = "%s is less than or equal to %s";
constexpr const char* kGreater = "%s is greater than %s";
constexpr const char* kEqual = "%s is equal to %s";
constexpr const char* kNotEqual = "%s is not equal to %s";
// The major version is reported before the finer differences: "^0.2.3" refuses 1.0.0 with this
// message and 0.3.0 with kMinorZero.
constexpr const char* kMajor = "%s does not have same major version as %s";
constexpr const char* kMajorMinor = "%s does not have same major and minor version as %s";
constexpr const char* kMinorZero =
    "%s does not have same minor version as %s. Expected minor versions to match when "
    "constraint major version is 0";
constexpr const char* kEqualZero =
    "%s does not equal %s. Expect version and constraint to equal when major and minor versions "
    "are 0";

// One check on a hand-made record: `con` holds the open segments as "0", `orig` the text as
// written, and the flags say which segments are open.
struct CheckCase {
  // Selects the check through findOperator and is also stored as the record's operator text.
  const char* op;
  // Must parse as a full version, so "9.x" is given here as "9.0.0" with minorDirty set; the flag
  // alone tells it from a written "9.0.0".
  const char* con;
  const char* orig;
  bool minorDirty;
  bool patchDirty;
  const char* version;
  // One of the templates above, not the finished message.
  const char* reason;  // null when satisfied
};

TEST(ConstraintChecks, RecordsGiveTheSpecifiedResults) {
  // An open segment makes the constraint stand for a whole range: "> 9.x" refuses 9.5.0, although
  // 9.5.0 is above the stored 9.0.0, and admits 10.0.0. Pre-releases depend on the constraint:
  // "<1.0.0" refuses 1.0.0-beta although it orders lower, while "<1.0.0-rc.1" admits it because
  // the constraint names a pre-release itself. A caret tightens with leading zeros: "^1.2.3"
  // admits 1.9.0, "^0.2.3" stops before 0.3.0 and "^0.0.3" refuses even 0.0.4.
  const CheckCase cases[] = {
      {"<", "1.0.0", "1.0.0", false, false, "1.0.0-beta", kPrerelease},
      {"<", "1.0.0-rc.1", "1.0.0-rc.1", false, false, "1.0.0-beta", nullptr},
      {"<", "1.0.0", "1.0.0", false, false, "1.0.0", kGreaterOrEqual},
      {">=", "1.0.0", "1.0.0", false, false, "0.9.9", kLess},
      {">=", "1.0.0", "1.0.0", false, false, "1.0.0", nullptr},
      {"=>", "1.0.0", "1.0.0", false, false, "1.0.1", nullptr},
      {">", "9.0.0", "9.0.0", false, false, "100.0.0", nullptr},
      {">", "9.0.0", "9.0.0", false, false, "9.0.0", kLessOrEqual},
      {">", "9.0.0", "9.x", true, false, "10.0.0", nullptr},
      {">", "9.0.0", "9.x", true, false, "9.5.0", kLessOrEqual},
      {">", "9.0.0", "9.x", true, false, "8.5.0", kLessOrEqual},
      {">", "9.2.0", "9.2.x", false, true, "9.3.0", nullptr},
      {">", "9.2.0", "9.2.x", false, true, "9.2.7", kLessOrEqual},
      {"<=", "1.2.0", "1.2.x", false, true, "1.2.9", nullptr},
      {"<=", "1.2.0", "1.2.x", false, true, "0.9.0", nullptr},
      {"<=", "1.2.0", "1.2.x", false, true, "1.3.0", kGreater},
      {"<=", "1.2.0", "1.2.x", false, true, "10.0.0", kGreater},
      {"=<", "1.2.3", "1.2.3", false, false, "1.2.4", kGreater},
      {"!=", "1.2.3", "1.2.3", false, false, "1.2.4", nullptr},
      {"!=", "1.2.3", "1.2.3", false, false, "1.2.3+b5", kEqual},
      {"!=", "1.0.0", "1.x", true, false, "2.0.0", nullptr},
      {"!=", "1.0.0", "1.x", true, false, "1.7.3", kEqual},
      {"!=", "1.2.0", "1.2.x", false, true, "1.2.7", kEqual},
      {"!=", "1.2.0", "1.2.x", false, true, "1.3.0", nullptr},
      {"!=", "1.2.0-rc", "1.2.x-rc", false, true, "1.2.5-rc", kEqual},
      {"!=", "1.2.0-rc", "1.2.x-rc", false, true, "1.2.5-beta", nullptr},
      {"~", "1.2.3", "1.2.3", false, false, "1.2.9", nullptr},
      {"~", "1.2.3", "1.2.3", false, false, "1.2.2", kLess},
      {"~", "1.2.3", "1.2.3", false, false, "1.3.0", kMajorMinor},
      {"~", "1.2.3", "1.2.3", false, false, "2.0.0", kMajor},
      {"~>", "1.0.0", "1.x", true, false, "1.9.0", nullptr},
      {"~", "0.0.0", "0.0.0", false, false, "5.1.0", nullptr},
      {"^", "1.2.3", "1.2.3", false, false, "1.9.0", nullptr},
      {"^", "1.2.3", "1.2.3", false, false, "2.0.0", kMajor},
      {"^", "1.2.3", "1.2.3", false, false, "1.2.2", kLess},
      {"^", "0.2.3", "0.2.3", false, false, "0.2.9", nullptr},
      {"^", "0.2.3", "0.2.3", false, false, "0.3.0", kMinorZero},
      {"^", "0.2.3", "0.2.3", false, false, "1.0.0", kMajor},
      {"^", "0.0.3", "0.0.3", false, false, "0.0.3", nullptr},
      {"^", "0.0.3", "0.0.3", false, false, "0.0.4", kEqualZero},
      {"^", "0.0.1", "0.0.1", false, false, "0.0.1", nullptr},
      {"^", "0.0.1", "0.0.1", false, false, "0.0.1.7", nullptr},
      {"^", "0.0.1", "0.0.1", false, false, "0.0.2", kEqualZero},
      {"^", "0.0.1", "0.0.1", false, false, "0.1.1", kEqualZero},
      {"^", "0.0.1", "0.0.1", false, false, "0.3.1", kEqualZero},
      {"^", "0.0.1", "0.0.1", false, false, "0.9.1", kEqualZero},
      {"^", "0.0.1", "0.0.1", false, false, "1.0.1", kMajor},
      {"^", "0.0.0", "0.0.x", false, true, "0.0.7", nullptr},
      {"=", "1.2.3", "1.2.3", false, false, "1.2.3+b5", nullptr},
      {"=", "1.2.3", "1.2.3", false, false, "1.2.4", kNotEqual},
      {"", "1.2.3", "1.2.3", false, false, "1.2.3+b5", nullptr},
      {"", "1.2.3", "1.2.3", false, false, "1.2.4", kNotEqual},
      {"", "1.2.0", "1.2", false, true, "1.2.8", nullptr},  // dirty: a tilde check
      {"", "1.2.0", "1.2", false, true, "1.3.0", kMajorMinor},
      {"", "1.2.0", "1.2", false, true, "1.2.8-rc", kPrerelease},
  };
  for (const CheckCase& c : cases) {
    constraint record;
    record.con = parse(c.con);
    record.orig = c.orig;
    record.origfunc = c.op;
    record.minorDirty = c.minorDirty;
    record.patchDirty = c.patchDirty;
    // Derived here because the record doesn't compute it. For an empty operator it decides between
    // equality and a tilde check: "1.2" admits 1.2.8 only when this is set.
    record.dirty = c.minorDirty || c.patchDirty;
    const cfunc check = findOperator(c.op);
    // The pointer is called below, so an unknown operator has to end the test here.
    ASSERT_NE(check, nullptr) << c.op;
    const Version version = parse(c.version);
    const auto [ok, error] = check(version, record);
    const std::string label = std::string(c.op) + c.orig + " on " + c.version;
    EXPECT_EQ(ok, c.reason == nullptr) << label;
    // Verdict and error must agree: a refusal carries an error and a satisfied check carries none.
    EXPECT_EQ(error.has_value(), c.reason != nullptr) << label;
    if (c.reason != nullptr && error) {
      // The expected text uses orig rather than con, so "> 9.x" on 9.5.0 must read "9.5.0 is less
      // than or equal to 9.x", not "9.0.0".
      EXPECT_EQ(error->Message(), message(c.reason, version.String(), c.orig)) << label;
    }
  }
}

TEST(ConstraintChecks, MessagesUseTheVersionTextFormNotItsOriginal) {
  constraint record;
  record.con = parse("2.0.0");
  record.orig = "v2";
  // The check is called directly, so the record needs no operator text. "v1.5" is reported in its
  // completed form 1.5.0, while the constraint side keeps "v2".
  const auto [ok, error] = constraintGreaterThanEqual(parse("v1.5"), record);
  EXPECT_FALSE(ok);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->Message(), "1.5.0 is less than v2");
}

TEST(ConstraintTable, HasTheTwelveOperators) {
  EXPECT_EQ(operatorTable.size(), 12u);
  // The whole text has to match an entry; "==" is not taken as "=" with something left over.
  EXPECT_EQ(findOperator("=="), nullptr);
  // Aliases are compared as function pointers, so both spellings must run the very same check, not
  // merely similar ones.
  EXPECT_EQ(findOperator("=>"), findOperator(">="));
  EXPECT_EQ(findOperator("=<"), findOperator("<="));
  EXPECT_EQ(findOperator("~>"), findOperator("~"));
  EXPECT_EQ(findOperator(""), findOperator("="));
}

TEST(ConstraintExpressions, CompileAndReadTheGrammar) {
  for (const RE2* regex :
       {&namedPairPattern(), &bareRangePattern(), &singleConstraintPattern(), &hyphenRangePattern(),
        &constraintPairPattern(), &constraintListPattern()}) {
    // RE2 reports a malformed pattern through ok() instead of throwing, so each expression is
    // asked explicitly.
    EXPECT_TRUE(regex->ok()) << regex->pattern();
  }
  std::string op, version;
  ASSERT_TRUE(RE2::FullMatch(">=1.2", singleConstraintPattern(), &op, &version));
  EXPECT_EQ(op, ">=");
  EXPECT_EQ(version, "1.2");
  // op still holds ">=" from the match before, so finding it empty shows that a missing operator
  // overwrites the capture. The surrounding blanks stay out of the version.
  ASSERT_TRUE(RE2::FullMatch("  1.2 ", singleConstraintPattern(), &op, &version));
  EXPECT_EQ(op, "");
  EXPECT_EQ(version, "1.2");
  EXPECT_TRUE(RE2::FullMatch(">= 1.2, <2 !=1.5.x", constraintListPattern()));
  EXPECT_FALSE(RE2::FullMatch(">= 1.2; <2", constraintListPattern()));
  EXPECT_TRUE(RE2::PartialMatch("a 1.2 - 2.0 b", hyphenRangePattern()));
  // White space between operator and version decides here: "~> 1.2" is found and "~>1.2" is not.
  EXPECT_TRUE(RE2::PartialMatch("~> 1.2", namedPairPattern()));
  EXPECT_FALSE(RE2::PartialMatch("~>1.2", namedPairPattern()));
  EXPECT_TRUE(RE2::PartialMatch("x 1.2 - 3 y", bareRangePattern()));
  EXPECT_TRUE(RE2::PartialMatch("a ^1.x", constraintPairPattern()));
}

// Whole constraint texts, parsed and checked.
TEST(ConstraintParse, TextsGiveTheirChecks) {
  struct Case {
    const char* constraint;
    const char* version;
    const char* reason;  // the full message, or null when satisfied
  };
  // With several alternatives the first one supplies the reason: "^1.2 || ^3" on 2.0.0 is refused
  // with the message about 1.2. An open upper end of a range includes its patches, so "1.2 - 1.4"
  // admits 1.4.9 but not 1.5.0. The last row uses a major version one above the largest unsigned
  // 64-bit value, so segments must not be squeezed into a machine integer.
  const Case cases[] = {
      {"1.2", "1.2.9", nullptr},  // a missing patch is open: 1.2.x
      {"1.2", "1.3.0", "1.3.0 does not have same major and minor version as 1.2"},
      {"1", "1.9.9", nullptr},
      {"1", "2.0.0", "2.0.0 does not have same major version as 1"},
      {"=1.2.3", "1.2.3", nullptr},
      {"v1.2.3", "1.2.3.0", nullptr},
      {"1.2.3", "1.2.3.4", "1.2.3.4 is not equal to 1.2.3"},
      {"1.2.3.x", "1.2.3", nullptr},
      {"1.x.3", "1.7.0", nullptr},  // an open minor opens the patch too
      {"*", "7.3.1", nullptr},
      {"x", "0.0.0", nullptr},
      {"^*", "4.0.0", nullptr},
      {"*", "1.0.0-rc",
       "1.0.0-rc is a prerelease version and the constraint is only looking for "
       "release versions"},
      {">= 1.2, < 2", "1.9.9", nullptr},
      {">= 1.2, < 2", "2.0.0", "2.0.0 is greater than or equal to 2"},
      {">=1.2 <2", "1.1.0", "1.1.0 is less than 1.2"},
      {">=1.2,<2,", "1.5.0", nullptr},
      {"\t=> 1.2\n", "1.2.0", nullptr},
      {"=< 1.2", "1.2.5", nullptr},
      {"=< 1.2", "1.3.0", "1.3.0 is greater than 1.2"},
      {"~> 1.2.3", "1.2.7", nullptr},
      {"1.2 - 1.4", "1.4.9", nullptr},
      {"1.2 - 1.4", "1.1.0", "1.1.0 is less than 1.2"},
      {"1.2 - 1.4", "1.5.0", "1.5.0 is greater than 1.4"},
      {"1.2.3 - 2.3.4, != 2.0.0", "2.0.0", "2.0.0 is equal to 2.0.0"},
      {"^1.2 || ^3", "3.5.0", nullptr},
      {"^1.2 || ^3", "2.0.0", "2.0.0 does not have same major version as 1.2"},
      {"<1 || 1.5 - 1.6 || >=3", "1.6.2", nullptr},
      {"!= 1.x", "1.0.0", "1.0.0 is equal to 1.x"},
      {"> 9.x", "10.0.0", nullptr},
      {"> 9.x", "9.9.9", "9.9.9 is less than or equal to 9.x"},
      {">1.0.0-rc.1", "1.0.0-rc.2", nullptr},
      {"18446744073709551616", "18446744073709551616.5.1", nullptr},
  };
  for (const Case& c : cases) {
    const auto constraints = ParseConstraints(c.constraint);
    ASSERT_TRUE(constraints.has_value())
        << c.constraint << ": " << (constraints ? "" : constraints.error().Message());
    // The text comes back exactly as given, including the tab and newline around "=> 1.2".
    EXPECT_EQ(constraints->Text(), c.constraint);
    const auto checked = constraints->Check(parse(c.version));
    EXPECT_EQ(checked.has_value(), c.reason == nullptr) << c.constraint << " on " << c.version;
    if (c.reason != nullptr && !checked) {
      EXPECT_EQ(checked.error().Message(), c.reason) << c.constraint << " on " << c.version;
    }
  }
}

TEST(ConstraintParse, RejectsTextsThatAreNoConstraint) {
  struct Case {
    // A std::string, unlike the table above, because some rows build their long texts at run time.
    std::string constraint;
    const char* message;  // null: only that it fails
  };
  // A comma needs a pair before it: "12,,13" and ",1.2" fail, while the single trailing comma in
  // ">=1.2,<2," is accepted above. The long rows must end in an ordinary error despite thousands
  // of repeated characters.
  const Case cases[] = {
      {"", "empty constraint"},
      {"   ", "empty constraint"},
      {"||", "empty alternative beside \"||\""},
      {"1.2 ||", "empty alternative beside \"||\""},
      {">=", "operator \">=\" has no version"},
      {">=, 1.2", "operator \">=\" has no version"},
      {"1.2 -", "a range \"A - B\" needs a version on each side of \"-\""},
      {"- 1.2", "a range \"A - B\" needs a version on each side of \"-\""},
      {">=1.2 - 2", "a range \"A - B\" needs a version without operator on each side"},
      {"1.2.3.4.5", "\"1.2.3.4.5\" is not an operator and version"},
      {"01.2.3", nullptr},
      {"1.2.3-", nullptr},
      {"1.2.3+", nullptr},
      {"1.2.3-01", nullptr},  // no reading as "1.2.3-0" followed by "1"
      {"12,,13", "misplaced comma"},
      {",1.2", "misplaced comma"},
      {"> *", "operator \">\" cannot take a wildcard major version"},
      {"!=x", "operator \"!=\" cannot take a wildcard major version"},
      {">= abc", "\">= abc\" is not an operator and version"},
      {"1.2.3-\xc3\xa9", "a part is not an operator and version"},
      {std::string(10000, '>'), nullptr},
      {"1.2 " + std::string(5000, ' ') + "1.3 ||" + std::string(5000, '|'), nullptr},
  };
  for (const Case& c : cases) {
    const auto constraints = ParseConstraints(c.constraint);
    // Only the first 40 characters are printed, which keeps the long rows from flooding the
    // output.
    ASSERT_FALSE(constraints.has_value()) << c.constraint.substr(0, 40);
    if (c.message != nullptr) {
      EXPECT_EQ(constraints.error().Message(), c.message);
    }
  }
  // A long but well-formed text parses.
  std::string many;
  // Each piece ends in the blank that separates it from the next, giving 2000 pairs in 16,000
  // characters with a trailing blank that must be accepted too.
  for (int i = 0; i < 2000; ++i) many += ">=1.2.3 ";
  EXPECT_TRUE(ParseConstraints(many).has_value());
}

}  // namespace
}  // namespace zodider::xsemver
