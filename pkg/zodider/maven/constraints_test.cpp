/*
 * Checks the constraint half from its smallest part outwards: single operations reached through
 * the operator table, then the patterns that split constraint texts, then whole texts parsed and
 * checked against candidates. The operation tests build their records by hand and so need no
 * pattern, while the last tests go only through Constraints::Parse and compare printed forms,
 * errors and refusal messages. Messages are compared word for word, so a changed wording fails
 * here just as a changed decision does.
 */
#include "pkg/zodider/maven/constraints.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <span>

#include "pkg/zodider/maven/constraints_internal.h"

namespace zodider::maven {
namespace {

// Dereferences the result unchecked, so it is only for texts known to read as versions.
Version parse(std::string_view text) { return *Version::Parse(text); }

// A candidate and why the constraints refuse it (nullptr when they hold).
struct CheckCase {
  const char* candidate;
  const char* reason;
};

void expectChecks(const Constraints& constraints, std::span<const CheckCase> cases) {
  for (const auto& c : cases) {
    const auto [satisfied, error] = constraints.Check(parse(c.candidate));
    EXPECT_EQ(satisfied, c.reason == nullptr) << c.candidate;
    // An absent error and a null reason both become the empty text, so a candidate that is
    // accepted yet carries a message fails too.
    EXPECT_EQ(error ? error->Message() : "", c.reason ? c.reason : "") << c.candidate;
  }
}

// Fills the record in field order, looking the operation up by the operator's text. An unknown
// operator leaves the function null, so a caller has to check it before calling.
constraint makeConstraint(std::string_view operatorText, std::string_view versionText) {
  return {std::make_shared<const Version>(parse(versionText)), std::string(versionText),
          std::string(operatorText), lookupOperator(operatorText)};
}

TEST(MavenConstraintOperations, DecideBySignAndSayWhy) {
  struct Case {
    const char* operatorText;
    const char* candidate;
    const char* version;
    const char* failure;  // nullptr when satisfied
  };
  // Example: 1.0.0-RC1 orders below the release 1.0.0, so ">=" refuses it, and the message joins
  // the canonical 1-rc-1 with the untouched 1.0.0.
  const Case cases[] = {
      // A candidate equal to the constraint's version, written differently.
      {"", "1.0.0", "1", nullptr},
      {"=", "1.0.0", "1", nullptr},
      {"~", "1.0.0", "1", nullptr},
      {">=", "1.0.0", "1", nullptr},
      {"=>", "1.0.0", "1", nullptr},
      {"<=", "1.0.0", "1", nullptr},
      {"=<", "1.0.0", "1", nullptr},
      {">", "1.0.0", "1", "1 is less than or equal to 1"},
      {"<", "1.0.0", "1", "1 is greater than or equal to 1"},
      {"!=", "1.0.0", "1", "1 is equal to 1"},
      // The candidate is shown normalised, the constraint's version as written.
      {">=", "1.0.0-RC1", "1.0.0", "1-rc-1 is less than 1.0.0"},
      {"<=", "2.0.Final", "1.9.x", "2 is greater than 1.9.x"},
      {"=", "1.1", "1.0", "1.1 is not equal to 1.0"},
      {"~", "1.1", "1.0", "1.1 is not equal to 1.0"},
      {">", "1.1", "1.0", nullptr},
      {"<", "1.0-SNAPSHOT", "1.0", nullptr},
      {"!=", "1.1", "1.0", nullptr},
      // "~" is plain equality; a wildcard equals only the part in its own place.
      {"~", "1.7", "1.x", nullptr},
      {"~", "1.7.1", "1.x", "1.7.1 is not equal to 1.x"},
  };
  for (const auto& c : cases) {
    const auto subject = makeConstraint(c.operatorText, c.version);
    // ASSERT ends the test here, since a call through a null pointer would crash the run without
    // naming the operator.
    ASSERT_NE(subject.function, nullptr) << c.operatorText;
    const auto [satisfied, error] = subject.function(parse(c.candidate), subject);
    const std::string label = std::string(c.candidate) + " " + c.operatorText + " " + c.version;
    if (c.failure == nullptr) {
      EXPECT_TRUE(satisfied) << label;
      EXPECT_FALSE(error.has_value()) << label;
    } else {
      EXPECT_FALSE(satisfied) << label;
      ASSERT_TRUE(error.has_value()) << label;
      EXPECT_EQ(error->Message(), c.failure) << label;
    }
  }
}

TEST(MavenConstraintOperations, OperatorTableAliases) {
  EXPECT_EQ(operatorTable.size(), 10u);
  // Two spellings of one operation are recognised by the address of their function.
  EXPECT_EQ(lookupOperator("=>"), lookupOperator(">="));
  EXPECT_EQ(lookupOperator("=<"), lookupOperator("<="));
  EXPECT_EQ(lookupOperator("~"), lookupOperator("="));
  EXPECT_EQ(lookupOperator(""), lookupOperator("="));
  // A text outside the table gives nullptr and does not fall back to equality, which is what the
  // empty operator means.
  EXPECT_EQ(lookupOperator("=="), nullptr);
  EXPECT_EQ(lookupOperator("^"), nullptr);
}

TEST(MavenConstraintPatterns, CompileAndCaptureAsDocumented) {
  // RE2 reports a pattern that does not compile through ok() and throws nothing, so without this
  // check a broken grammar would show only as texts that never match.
  for (const re2::RE2* pattern : {&singleConstraintPattern(), &hyphenRangePattern(),
                                  &constraintPairPattern(), &constraintListPattern()}) {
    EXPECT_TRUE(pattern->ok()) << pattern->pattern();
  }

  const re2::RE2 version("(?:" + std::string(constraintVersionPattern) + ")");
  // The bar stands inside the character class, so "1|2" counts as version text here; it is
  // Constraints::Parse that refuses it, with ErrBarInConstraintVersion.
  for (const char* text : {"v1.2.x", "1.*", "1.0-rc-1", "1.X", "1|2"}) {
    EXPECT_TRUE(re2::RE2::FullMatch(text, version)) << text;
  }
  // Of the capitals only X is in the class, so 1.0-RC1 fails at its R and V1.2 at its first
  // letter. The class must match at least once, so the empty text fails as well.
  for (const char* text : {"1.0-RC1", "V1.2", "1.0 ", "1,2", "", "1.Y"}) {
    EXPECT_FALSE(re2::RE2::FullMatch(text, version)) << text;
  }

  std::string operatorText, versionText;
  ASSERT_TRUE(
      re2::RE2::FullMatch(" >= v1.2.x ", singleConstraintPattern(), &operatorText, &versionText));
  EXPECT_EQ(operatorText, ">=");
  EXPECT_EQ(versionText, "v1.2.x");
  // Leftmost-first: "=" is tried before "=<", but only "=<" lets the version match.
  ASSERT_TRUE(re2::RE2::FullMatch("=<2", singleConstraintPattern(), &operatorText, &versionText));
  EXPECT_EQ(operatorText, "=<");
  ASSERT_TRUE(re2::RE2::FullMatch("2.0", singleConstraintPattern(), &operatorText, &versionText));
  EXPECT_EQ(operatorText, "");
  EXPECT_FALSE(re2::RE2::FullMatch(">= 1, < 2", singleConstraintPattern()));

  // The version pattern has a capturing group of its own, so the upper end arrives as the third
  // capture and the second is passed over.
  std::string low, unused, high;
  ASSERT_TRUE(
      re2::RE2::PartialMatch("x 1.0 - 2.0-rc ", hyphenRangePattern(), &low, &unused, &high));
  EXPECT_EQ(low, "1.0");
  EXPECT_EQ(high, "2.0-rc");
  // A hyphen may be version text itself, as in 2.0-rc, so without white space after it this one
  // makes no range.
  EXPECT_FALSE(re2::RE2::PartialMatch("1.0 -2.0", hyphenRangePattern()));

  // A repeated group keeps only its last match. The captures therefore tell of !=1.5 and nothing
  // of >=1.0 or <2.0: this pattern can confirm a list but cannot hand over its items.
  std::string group1, lastOperator, lastVersion;
  ASSERT_TRUE(re2::RE2::FullMatch(">=1.0, <2.0 !=1.5,", constraintListPattern(), &group1,
                                  &lastOperator, &lastVersion));
  EXPECT_EQ(lastOperator, "!=");
  EXPECT_EQ(lastVersion, "1.5");
  for (const char* text : {",1.0", "1.0,,2.0", ">=", "(1.0", "[1.0,2.0)", "1.0 - 2.0 <"}) {
    EXPECT_FALSE(re2::RE2::FullMatch(text, constraintListPattern())) << text;
  }
}

TEST(MavenConstraints, ParseListsAndRanges) {
  // A hyphen range becomes its two inclusive bounds, so "1.0 - 2.0 3.0 - 4.0" prints as four
  // constraints. Commas and white space both print as a comma, and the versions keep their
  // spelling, the v included.
  const std::pair<const char*, const char*> cases[] = {
      {"1.0", "1.0"},
      {" ~ 1.0 ", "~1.0"},
      {">=1.0, <2.0", ">=1.0, <2.0"},
      {">=1.0 <2.0 !=1.5", ">=1.0, <2.0, !=1.5"},
      {">1.0,<=2.0,", ">1.0, <=2.0"},
      {"1.0 - 2.0", ">=1.0, <=2.0"},
      {"v1.0 - 2.0-rc, != 1.5", ">=v1.0, <=2.0-rc, !=1.5"},
      {"1.0 - 2.0 3.0 - 4.0", ">=1.0, <=2.0, >=3.0, <=4.0"},
      // Alternatives, with or without white space beside the bars.
      {"< 1.0 || > 2.0", "<1.0 || >2.0"},
      {"1.0||2.0", "1.0 || 2.0"},
      {"1.0 - 2.0, != 1.5 || 3.0 - 4.0 || >= 9", ">=1.0, <=2.0, !=1.5 || >=3.0, <=4.0 || >=9"},
  };
  for (const auto& [text, printed] : cases) {
    const auto parsed = Constraints::Parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->String(), printed) << text;
  }
}

TEST(MavenConstraints, RejectTextsOutsideTheGrammar) {
  // A lone hyphen is version text to the grammar but holds no version part, so ">= --", "1.0 - "
  // and the stray hyphen in "1 - 2 - 3" end in ErrEmptyVersion, not ErrInvalidConstraint.
  const std::pair<const char*, const Error*> cases[] = {
      {"", &ErrEmptyConstraint},
      {" \t ", &ErrEmptyConstraint},
      {">=", &ErrInvalidConstraint},
      {"1.0-RC1", &ErrInvalidConstraint},
      {"(1.0", &ErrInvalidConstraint},
      {"[1.0,2.0)", &ErrInvalidConstraint},
      {"1.0,,2.0", &ErrInvalidConstraint},
      {">= 1.0 - 2.0", &ErrInvalidConstraint},
      {"1.0 - ", &ErrEmptyVersion},
      {"1.0 \xc3\xa9", &ErrInvalidConstraint},
      {"1.0 | 2.0", &ErrBarInConstraintVersion},
      {"1.0|2.0", &ErrBarInConstraintVersion},
      {"1.0 ||| 2.0", &ErrBarInConstraintVersion},
      {"1.0 || 2.0|3.0", &ErrBarInConstraintVersion},
      {"1.0 ||", &ErrEmptyAlternative},
      {"|| 1.0", &ErrEmptyAlternative},
      {"1.0 || \t || 2.0", &ErrEmptyAlternative},
      {"||", &ErrEmptyAlternative},
      {"1.0 || (2.0", &ErrInvalidConstraint},
      {"1.0 || 2.0 - ", &ErrEmptyVersion},
      {">= --", &ErrEmptyVersion},
      {"1 - 2 - 3", &ErrEmptyVersion},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = Constraints::Parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), *error) << text << ": " << parsed.error().Message();
  }
}

TEST(MavenConstraints, CheckGivesTheFirstReason) {
  const auto range = *Constraints::Parse("1.0 - 2.0, != 1.5");
  // Each refused candidate breaks just one of the three constraints >=1.0, <=2.0 and !=1.5, which
  // shows whose message comes back. 2.0.0.GA equals the upper bound, while 2.0-sp1 orders above
  // it.
  const CheckCase cases[] = {
      {"1.0", nullptr},
      {"2.0.0.GA", nullptr},
      {"1.9-SNAPSHOT", nullptr},
      {"0.9", "0.9 is less than 1.0"},
      {"1.0-rc1", "1-rc-1 is less than 1.0"},
      {"2.0-sp1", "2-sp-1 is greater than 2.0"},
      {"1.5.0", "1.5 is equal to 1.5"},
  };
  expectChecks(range, cases);
}

TEST(MavenConstraints, OneAlternativeMustHold) {
  // 2.5 is let in by the last alternative though it lies outside the other two. 3.0 misses "> 3.0"
  // by being equal to it, yet its reason names 2.0, the bound it breaks in the first alternative.
  const auto alternatives = *Constraints::Parse("1.0 - 2.0, != 1.5 || > 3.0 || 2.5");
  // When none holds, the reason is the first alternative's.
  const CheckCase cases[] = {
      {"1.2", nullptr},
      {"3.1", nullptr},
      {"2.5.0", nullptr},
      {"0.9", "0.9 is less than 1.0"},
      {"1.5", "1.5 is equal to 1.5"},
      {"2.6", "2.6 is greater than 2.0"},
      {"3.0", "3 is greater than 2.0"},
  };
  expectChecks(alternatives, cases);
}

}  // namespace
}  // namespace zodider::maven
