/*
 * Checks that Maven versions are read, printed and ordered by the rules the header promises. The
 * text tests go through Version::Parse and CompareTo, while the part tests build trees by hand
 * with small helpers, so they reach shapes that reading would trim or reject. The two meet in the
 * generated-version test, where the flat comparison behind Version must agree with the tree's own
 * rules. The last tests cover the order as a whole: odd texts may form a cycle, but conventional
 * ones must sort consistently.
 */
#include "pkg/zodider/maven/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "pkg/zodider/maven/testdata/generated_versions.h"
#include "pkg/zodider/maven/version_internal.h"

namespace zodider::maven {
namespace {

// ADD_FAILURE records the failure without ending the test, so a Version still has to be returned.
// Version has no public constructor that takes parts, which is why the fallback goes through
// VersionAccess.
Version parse(std::string_view text) {
  auto version = Version::Parse(text);
  if (!version) ADD_FAILURE() << "cannot parse " << text << ": " << version.error().Message();
  return version ? *version : detail::VersionAccess::Make("", nullptr);
}

// CompareTo promises only a sign, not a size. Reducing it to -1, 0 or 1 lets tests compare results
// exactly: 5 gives 1 - 0 = 1, and -5 gives 0 - 1 = -1.
int sign(int value) { return (value > 0) - (value < 0); }

Version makeVersion(std::string original, std::unique_ptr<listVersionPart> parts) {
  return detail::VersionAccess::Make(std::move(original), std::move(parts));
}

int compare(std::string_view left, std::string_view right) {
  return sign(parse(left).CompareTo(parse(right)));
}

TEST(MavenVersionOrder, PublishedExamples) {
  struct Case {
    const char* left;
    const char* right;
    int expected;
  };
  // The separator after a qualifier can flip a result. "1-sp.1" against "1-ga.1" compares sp with
  // the empty qualifier and gives 1. In "1-sp-1" against "1-ga-1", the ga before the sub-list is
  // trimmed, so sp meets a list, and a qualifier orders before a list: -1.
  const Case cases[] = {
      {"1", "1.1", -1},
      {"1-snapshot", "1", -1},
      {"1", "1-sp", -1},
      {"1-foo2", "1-foo10", -1},
      {"1.foo", "1-foo", 0},
      {"1-foo", "1-1", -1},
      {"1-1", "1.1", -1},
      {"1.ga", "1-ga", 0},
      {"1-ga", "1-0", 0},
      {"1-0", "1.0", 0},
      {"1.0", "1", 0},
      {"1-sp", "1-ga", 1},
      {"1-sp.1", "1-ga.1", 1},
      {"1-sp-1", "1-ga-1", -1},
      {"1-a1", "1-alpha-1", 0},
      // The comparator reads 1-ga-1 as 1 followed by [[1]], which orders before 1-1.
      {"1-ga-1", "1-1", -1},
      // Qualifier order, aliases and case.
      {"1-alpha", "1-beta", -1},
      {"1-beta", "1-milestone", -1},
      {"1-milestone", "1-rc", -1},
      {"1-rc", "1-cr", 0},
      {"1-rc", "1-snapshot", -1},
      {"1-snapshot", "1-final", -1},
      {"1-release", "1", 0},
      {"1-sp", "1-abc", -1},
      {"1-abc", "1-abd", -1},
      {"1-RC1", "1-rc-1", 0},
      {"1.0-b2", "1.0-beta-2", 0},
      {"1-m3", "1-milestone-3", 0},
      {"1-a", "1-alpha", 1},
      {"1.0.0.Final", "1", 0},
      // Numbers by value at any length; leading zeros do not count.
      {"1.010", "1.10", 0},
      {"1.99999999999999999999999999999", "1.100000000000000000000000000000", -1},
      {"1.2147483648", "1.2147483647", 1},
      // Null parts are trimmed from the end of each list, looking past sub-lists.
      {"1.0.0-foo.0.0", "1-foo", 0},
      {"1.0.0-0.0.0", "1", 0},
      {"1.0-1", "1-1", 0},
      {"1-0.1", "1", 1},
      // Wildcards equal any part in their place.
      {"1.x", "1.7", 0},
      {"1.X", "1.*", 0},
      {"1.x", "1-rc", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare(c.left, c.right), c.expected) << c.left << " vs " << c.right;
    // Swapping the sides must negate the result, so one row covers both directions, including the
    // cases where the shorter version is on the left.
    EXPECT_EQ(compare(c.right, c.left), -c.expected) << c.right << " vs " << c.left;
  }
}

TEST(MavenVersionOrder, PrintedFormShowsHowTheTextWasRead) {
  // A change between letters and digits opens a sub-list just as "-" does. In "1.2a3b" the a is
  // directly followed by a digit and becomes alpha, while the final b has no digit after it and
  // stays b, giving "1.2-alpha-3-b".
  const std::pair<const char*, const char*> cases[] = {
      {"1-1.foo-bar1baz-.1", "1-1.foo-bar-1-baz-0.1"},
      {"1.0.0", "1"},
      {"1.", "1"},
      {"1-", "1"},
      {"1.0.0-foo.0.0", "1-foo"},
      {"1.foo", "1-foo"},
      {"1.foo.1", "1.foo.1"},
      {"1.0-alpha.beta", "1-alpha-beta"},
      {"1.a.b", "1.a-b"},
      {"1.ga.2", "1..2"},
      {"1.0-RC1", "1-rc-1"},
      {"1.2a3b", "1.2-alpha-3-b"},
      {"ga.1", "1"},
      {"1.x", "1.*"},
      {"1-X", "1-*"},
      {"0001.0020", "1.20"},
  };
  for (const auto& [text, printed] : cases) {
    const auto version = parse(text);
    EXPECT_EQ(version.String(), printed) << text;
    // The tree is rebuilt from the version's flat parts, so its printed form must match what the
    // version itself prints.
    EXPECT_EQ(versionParts(version)->String(), printed) << text;
    EXPECT_EQ(version.Original(), text);
  }
}

TEST(MavenVersionOrder, ReleaseIsNumbersOnly) {
  EXPECT_TRUE(parse("1.2.3").Release());
  EXPECT_TRUE(parse("1.0.0.ga").Release());  // trimmed to 1
  EXPECT_FALSE(parse("1.2-rc1").Release());
  EXPECT_FALSE(parse("1.x").Release());
  EXPECT_FALSE(parse("1-1").Release());  // a sub-list of numbers is still a sub-list
}

TEST(MavenVersionOrder, OddTextsReadOrFailClearly) {
  for (const char* text : {"", "-", ".", "--", ".-.-"}) {
    auto version = Version::Parse(text);
    // ASSERT ends the test here if the text was accepted, so error() is not read from a successful
    // result.
    ASSERT_FALSE(version) << text;
    EXPECT_EQ(version.error(), ErrEmptyVersion) << text;
  }

  // The loop includes maxNesting itself, so it appends "1-" 257 times, one more than the limit of
  // 256.
  std::string deep;
  for (std::size_t i = 0; i <= maxNesting; ++i) deep += "1-";
  auto tooDeep = Version::Parse(deep);
  ASSERT_FALSE(tooDeep);
  EXPECT_EQ(tooDeep.error(), ErrVersionTooDeep);
  // No separator is needed to nest: the switches between a and 1 open the sub-lists, so the limit
  // has to count those too.
  std::string alternating;
  for (std::size_t i = 0; i <= maxNesting; ++i) alternating += "a1";
  ASSERT_FALSE(Version::Parse(alternating));

  // Dots between numbers add elements to one list and do not nest, so the 5000 repeats of ".7"
  // stay clear of the depth limit.
  std::string flat = "1";
  while (flat.size() < 10000) flat += ".7";
  EXPECT_EQ(compare(flat, flat + ".1"), -1);
  EXPECT_EQ(compare(flat, "1.8"), -1);

  // Numbers of 300 and 301 digits are far beyond 64 bits, so they are kept as text. The longer one
  // is larger even though it starts with 1 and the other with 9.
  const std::string hundreds(300, '9');
  EXPECT_EQ(compare("1." + hundreds, "1.1" + hundreds), -1);
  EXPECT_EQ(parse("1." + hundreds).String(), "1." + hundreds);

  // Bytes outside ASCII are part of a qualifier and order bytewise among unknown qualifiers.
  EXPECT_EQ(parse("1-\xc3\xa9t\xc3\xa9").String(), "1-\xc3\xa9t\xc3\xa9");
  // Bytes must compare as unsigned: 0xC3 comes after 'z' (0x7A), but as a signed char it would be
  // negative and come first.
  EXPECT_EQ(compare("1-zzz", "1-\xc3\xa9t\xc3\xa9"), -1);
  EXPECT_EQ(compare("1-sp", "1-\xff"), -1);
}

// ---- The part rules, on hand-built lists. ----

std::unique_ptr<listVersionPart> list(std::vector<std::unique_ptr<versionPart>> elements) {
  auto result = std::make_unique<listVersionPart>();
  for (auto& element : elements) result->add(std::move(element));
  return result;
}

// The parts are move-only and cannot be copied out of an initializer list, so they are taken by
// value and moved in one at a time. Sub-lists convert to the base pointer on the way.
template <typename... Parts>
std::unique_ptr<listVersionPart> listOf(Parts... parts) {
  std::vector<std::unique_ptr<versionPart>> elements;
  (elements.push_back(std::move(parts)), ...);
  return list(std::move(elements));
}

std::unique_ptr<versionPart> num(std::string_view digits) {
  return std::make_unique<numericVersionPart>(digits);
}
// followedByDigit keeps its default of false, so "a" would stay "a" here. Aliases still apply:
// "ga" becomes the empty qualifier and "cr" becomes "rc".
std::unique_ptr<versionPart> qual(std::string_view text) {
  return std::make_unique<stringVersionPart>(text);
}
std::unique_ptr<versionPart> wild() { return std::make_unique<wildcardVersionPart>(); }

TEST(MavenVersionParts, ListAgainstAbsentExaminesEveryElement) {
  EXPECT_EQ(listOf()->CompareTo(nullptr), 0);
  // The first element that differs from an absent part decides. The 0 equals absent, so the walk
  // goes on to 3, which orders after it.
  EXPECT_EQ(listOf(num("0"), num("3"))->CompareTo(nullptr), 1);
  EXPECT_EQ(listOf(num("0"), qual("rc"))->CompareTo(nullptr), -1);
  EXPECT_EQ(listOf(qual(""), num("0"), wild())->CompareTo(nullptr), 0);
}

TEST(MavenVersionParts, ListAgainstOtherKinds) {
  // An empty list, a number list and a qualifier list must all answer alike, because against
  // another kind of part the contents do not matter.
  for (const auto& subject : {listOf(), listOf(num("5")), listOf(qual("alpha"))}) {
    EXPECT_EQ(subject->CompareTo(qual("alpha").get()), 1);
    EXPECT_EQ(subject->CompareTo(num("0").get()), -1);
    EXPECT_EQ(subject->CompareTo(wild().get()), 0);
    // The other kinds answer the other way round, so the order stays antisymmetric.
    EXPECT_EQ(qual("alpha")->CompareTo(subject.get()), -1);
    EXPECT_EQ(num("0")->CompareTo(subject.get()), 1);
    EXPECT_EQ(wild()->CompareTo(subject.get()), 0);
  }
}

TEST(MavenVersionParts, ShorterLeftListNegatesTheExtraElements) {
  const auto shorter = listOf(num("1"));
  // The missing third element is compared as 2 against absent, which gives 1, and is negated to -1
  // because the extra part is on the right. With rc the same steps turn -1 into 1.
  EXPECT_EQ(shorter->CompareTo(listOf(num("1"), num("0"), num("2")).get()), -1);
  EXPECT_EQ(shorter->CompareTo(listOf(num("1"), num("0"), qual("rc")).get()), 1);
  EXPECT_EQ(shorter->CompareTo(listOf(num("1"), qual("ga")).get()), 0);
}

TEST(MavenVersionParts, UnknownPartKindIsAnInternalError) {
  struct foreignPart final : versionPart {
    // The enum has a fixed underlying type, so 42 is a valid value of it although no enumerator
    // has it.
    foreignPart() : versionPart(static_cast<partKind>(42)) {}
    int CompareTo(const versionPart*) const override { return 0; }
    bool IsNull() const override { return false; }
    void appendTo(std::string&) const override {}
  };
  const foreignPart foreign;
  for (const auto& subject : {listOf(), list({}), listOf(num("1"))}) {
    // A plain try block is used because EXPECT_THROW checks only the type, and the message matters
    // here too.
    try {
      subject->CompareTo(&foreign);
      ADD_FAILURE() << "no error raised";
    } catch (const std::logic_error& error) {
      EXPECT_STREQ(error.what(), "invalid part type");
    }
  }
  EXPECT_THROW(num("1")->CompareTo(&foreign), std::logic_error);
  EXPECT_THROW(qual("rc")->CompareTo(&foreign), std::logic_error);
}

TEST(MavenVersionParts, PrintedFormOfNestedLists) {
  EXPECT_EQ(listOf(num("1"), num("2"), listOf(qual("rc"), num("1")))->String(), "1.2-rc.1");
  EXPECT_EQ(listOf(listOf(num("1")), num("2"))->String(), "1.2");
  // The empty qualifier prints nothing, and the sub-list after it gets no leading "-". The doubly
  // nested list adds a single "-", not one for each level.
  EXPECT_EQ(listOf(qual(""), listOf(num("1")), listOf(listOf(qual("b"))))->String(), "1-b");
  EXPECT_EQ(listOf(num("1"), listOf(listOf(num("2"), qual("x"))))->String(), "1-2.x");

  const Version empty = makeVersion("", listOf());
  EXPECT_EQ(empty.String(), "");
  // With no parts there is none that is not a number, so an empty version counts as a release.
  EXPECT_TRUE(empty.Release());
  EXPECT_FALSE(makeVersion("1-1", listOf(num("1"), listOf(num("1")))).Release());
}

TEST(MavenVersionParts, VersionsWithEqualPartsCompareEqual) {
  const Version left = makeVersion("first", listOf(num("1"), listOf(qual("rc"))));
  const Version right = makeVersion("second", listOf(num("1"), listOf(qual("cr"))));
  EXPECT_EQ(left.CompareTo(right), 0);
  EXPECT_EQ(left.Original(), "first");

  // Hand-built lists are not trimmed: a trailing zero still equals an absent part.
  const Version trailingZero = makeVersion("1.0", listOf(num("1"), num("0")));
  EXPECT_EQ(trailingZero.CompareTo(makeVersion("1", listOf(num("1")))), 0);
  EXPECT_EQ(trailingZero.CompareTo(makeVersion("1.0.2", listOf(num("1"), num("0"), num("2")))), -1);
  // The empty left side runs out at once: 1 against absent gives 1, negated to -1.
  EXPECT_EQ(makeVersion("", listOf()).CompareTo(trailingZero), -1);
}

// ---- Order properties over generated versions. ----

TEST(MavenVersionOrder, GeneratedVersionsCompareAntisymmetrically) {
  std::vector<Version> versions;
  for (const auto& text : testdata::GenerateVersions(400, 7)) versions.push_back(parse(text));
  // Wildcards break transitivity, but swapping the sides must still negate the result, so they
  // belong in this check.
  for (const char* text : {"1.x", "1-*", "x.1", "*-rc"}) versions.push_back(parse(text));
  for (const auto& a : versions) {
    EXPECT_EQ(a.CompareTo(a), 0) << a.Original();
    for (const auto& b : versions) {
      // Only signs are compared, since the two directions and the two implementations may return
      // different magnitudes.
      ASSERT_EQ(sign(a.CompareTo(b)), -sign(b.CompareTo(a))) << a.Original() << " " << b.Original();
      // Versions compare on a flat copy of their parts; it must agree with the part rules.
      ASSERT_EQ(sign(a.CompareTo(b)), sign(versionParts(a)->CompareTo(versionParts(b).get())))
          << a.Original() << " " << b.Original();
    }
  }
}

// Maven's order is not transitive over arbitrary texts: a sub-list orders after any qualifier,
// yet before an absent part when its own first qualifier does.
TEST(MavenVersionOrder, OrderOfOddTextsCanCycle) {
  // The first text reads as 1 followed by [[alpha]], which orders before an absent part because
  // alpha does. sp orders after an absent part, yet before any list, and that closes the cycle.
  EXPECT_EQ(compare("1-0-alpha", "1"), -1);
  EXPECT_EQ(compare("1", "1.sp.1"), -1);
  EXPECT_EQ(compare("1.sp.1", "1-0-alpha"), -1);
}

TEST(MavenVersionOrder, ConventionalVersionsFormATotalOrder) {
  std::vector<Version> versions;
  for (const auto& text : testdata::GenerateConventionalVersions(500, 7)) {
    versions.push_back(parse(text));
  }
  // std::stable_sort requires a strict weak ordering, which this comparison provides only for
  // texts free of such cycles.
  auto byOrder = [](const Version& a, const Version& b) { return a.CompareTo(b) < 0; };
  auto sorted = versions;
  std::stable_sort(sorted.begin(), sorted.end(), byOrder);
  // Transitivity: every earlier element orders at or before every later one.
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // Checking neighbours alone would not do: without transitivity, adjacent elements can be in
    // order while distant ones are not.
    for (std::size_t j = i + 1; j < sorted.size(); ++j) {
      ASSERT_LE(sorted[i].CompareTo(sorted[j]), 0)
          << sorted[i].Original() << " after " << sorted[j].Original();
    }
  }
  // Sorting any permutation gives the same sequence of equal classes.
  auto shuffled = versions;
  // The fixed seed makes a failure repeatable.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
  std::stable_sort(shuffled.begin(), shuffled.end(), byOrder);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // Positions are compared by order, not by text, because equal versions such as "1" and "1.0"
    // keep their input order, which the shuffle changed.
    EXPECT_EQ(sorted[i].CompareTo(shuffled[i]), 0) << i;
  }
}

}  // namespace
}  // namespace zodider::maven
