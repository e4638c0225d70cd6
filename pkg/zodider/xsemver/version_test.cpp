/*
 * Checks parsing, ordering and editing of versions with fixed tables and with generated texts.
 * Order tests parse both operands through one shared helper and then compare exact results, so a
 * change in the size of a result shows up as well as a change in its sign. Parsing tests hold the
 * field scanner, the pattern's groups and the public parser against each other on the same texts.
 * Edit tests look at the returned version and the returned error together, because a failed edit
 * still hands back a version. The generators use fixed seeds, so a failing text comes up again on
 * the next run.
 */
#include "pkg/zodider/xsemver/version.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pkg/zodider/xsemver/version_internal.h"

namespace zodider::xsemver {
namespace {

// A refused text is recorded as a failure, and the test goes on with a default Version, so later
// expectations in the same test may fail as a consequence. Texts that are meant to be refused have
// to go to ParseVersion directly.
Version parse(std::string_view text, ParseOptions options = {}) {
  auto version = ParseVersion(text, options);
  EXPECT_TRUE(version.has_value()) << text;
  return version.value_or(Version());
}

int sign(int value) { return (value > 0) - (value < 0); }

TEST(VersionOrder, CompareToGivesTheRawResult) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // The size of the expected value matters here. Segments of unequal length give the difference in
  // length, so "100" against "9" is 3 - 1 = 2. A missing revision equals 0, and metadata does not
  // take part. On the right, `*` sorts before the digits and `x` after them, which is why 1.5.0
  // gives 1 against 1.*.0 but -1 against 1.x.0.
  const Case cases[] = {
      {"1.2.3", "1.2.3.0", 0},
      {"10.0.0", "9.0.0", 1},
      {"100.0.0", "9.0.0", 2},
      {"9.0.0", "100.0.0", -2},
      {"1.2.3", "1.2.4", -1},
      {"1.2.3.5", "1.2.3.4", 1},
      {"1.0.0+a", "1.0.0+b", 0},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0", "1.0.0-alpha", 1},
      // A wildcard matches only on the left; on the right it is one more character.
      {"1.x.0", "1.5.0", 0},
      {"1.5.0", "1.x.0", -1},
      {"1.5.0", "1.*.0", 1},
      {"*.*.*", "7.7.7", 0},
      {"*", "7.7.7", -1},  // only the major is open; the others are 0
      // Segments beyond 64 bits still order by length, then bytes.
      {"18446744073709551616.0.0", "18446744073709551615.0.0", 1},
      {"184467440737095516160.0.0", "18446744073709551616.0.0", 1},
      // Pre-release parts beyond 64 bits count as text and order after numbers.
      {"1.0.0-18446744073709551616", "1.0.0-18446744073709551615", 1},
      {"1.0.0-99999999999999999999", "1.0.0-a", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.a).CompareTo(parse(c.b)), c.expected) << c.a << " vs " << c.b;
  }
}

TEST(VersionOrder, PrereleasePrecedenceChain) {
  // The position in this list is the expected order, so entries must stay strictly ascending with
  // no two equal. "beta.2" before "beta.11" holds only if numeric parts compare by value; as text,
  // "11" would come first.
  const std::vector<std::string> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                              "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                              "1.0.0-rc.1",  "1.0.0"};
  // Visits all 64 ordered pairs, the equal ones included, so the three predicates are checked in
  // both directions and exactly one of them must hold for each pair.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      const Version a = parse(ascending[i]);
      const Version b = parse(ascending[j]);
      EXPECT_EQ(a.LessThan(b), i < j) << ascending[i] << " < " << ascending[j];
      EXPECT_EQ(a.GreaterThan(b), i > j) << ascending[i] << " > " << ascending[j];
      EXPECT_EQ(a.Equal(b), i == j) << ascending[i] << " == " << ascending[j];
    }
  }
}

// Upper-case letters sort before lower-case ones as bytes, hence -1 without folding. Because the
// right operand's flag is ignored, a folded Alpha equals alpha, yet alpha against the folded Alpha
// gives 1. A sort therefore needs all its versions to carry the same flag.
TEST(VersionOrder, CaseFlagOfTheLeftOperandOnly) {
  const Version upper = parse("1.0.0-Alpha");
  const Version lower = parse("1.0.0-alpha");
  const Version upperFolded = parse("1.0.0-Alpha", {.caseInsensitivePrereleases = true});
  const Version lowerFolded = parse("1.0.0-alpha", {.caseInsensitivePrereleases = true});
  EXPECT_EQ(upper.CompareTo(lower), -1);
  EXPECT_EQ(upperFolded.CompareTo(lower), 0);
  EXPECT_EQ(upper.CompareTo(lowerFolded), -1);
  EXPECT_EQ(lower.CompareTo(upperFolded), 1);
}

TEST(VersionOrder, SegmentAndPartFunctions) {
  EXPECT_EQ(compareSegment("x", "999"), 0);
  // An empty segment is what a version without a revision holds, so this rule is what makes 1.2.3
  // equal to 1.2.3.0.
  EXPECT_EQ(compareSegment("", "0"), 0);
  EXPECT_EQ(compareSegment("", "1"), -1);
  EXPECT_EQ(compareSegment("3", ""), 1);
  // Differing lengths decide before any digit is read: 5 - 1 = 4. This works without converting to
  // a number because the parser admits no leading zeros.
  EXPECT_EQ(compareSegment("12345", "9"), 4);
  EXPECT_EQ(compareSegment("9", "x"), -1);  // 'x' sorts after digits as a plain byte
  EXPECT_EQ(compareSegment("9", "*"), 1);

  struct Case {
    const char* a;
    const char* b;
    bool caseInsensitive;
    int expected;
  };
  // Two numeric parts compare by value, so "2" precedes "10"; a number precedes text. Without
  // folding "B" (0x42) precedes "a" (0x61), while with folding it compares as "b" and follows.
  const Case parts[] = {
      {"01", "1", false, -1},  // same value, different texts: -1 in either order
      {"1", "01", false, -1},  {"", "a", false, -1},      {"a", "", false, 1},
      {"2", "10", false, -1},  {"10", "2", false, 1},     {"9", "a", false, -1},
      {"a", "9", false, 1},    {"B", "a", false, -1},     {"B", "a", true, 1},
      {"ABC", "abc", true, 0}, {"abc", "abd", false, -1},
  };
  for (const Case& c : parts) {
    EXPECT_EQ(comparePrePart(c.a, c.b, c.caseInsensitive), c.expected) << c.a << " vs " << c.b;
  }
  // Missing parts compare as empty ones, which order first.
  EXPECT_EQ(comparePrerelease("alpha", "alpha.1", false), -1);
  // The second parts are "" and "0", and the empty one orders first. The parser refuses such empty
  // parts, but SetPrerelease accepts "alpha..1", so the order has to cope with them.
  EXPECT_EQ(comparePrerelease("alpha..1", "alpha.0.1", false), -1);
  EXPECT_EQ(comparePrerelease("alpha.1", "alpha", false), 1);
  // The trailing dot adds an empty second part, which equals the part that the other side lacks.
  EXPECT_EQ(comparePrerelease("a.", "a", false), 0);
  EXPECT_EQ(comparePrerelease(".", "", false), 0);
  EXPECT_EQ(comparePrerelease("a.B", "a.b", true), 0);
}

// Random versions without wildcards, across every field the order reads.
std::vector<std::string> generatedVersions(std::size_t count) {
  // The engine is local and seeded anew, so two calls with the same count return the same list,
  // and a longer list begins with the shorter one. The standard fixes the engine's numbers but not
  // the distribution's algorithm, so another standard library may produce other texts.
  std::mt19937 random(20261216);
  // Gives an index from 0 to n - 1. n must be at least 1, because 0 - 1 wraps to the largest
  // std::size_t. Adding or moving a call changes every text drawn after it.
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  // Has no leading zeros and no wildcards, so each text passes the strict grammar. The last entry
  // is 2^64, one more than 64 bits hold. The literal 8 in the picks below must match this array's
  // length, as 10 must match that of the parts.
  const char* segments[] = {"0", "1", "2", "9", "10", "11", "100", "18446744073709551616"};
  const char* parts[] = {"alpha", "beta", "Beta", "rc",  "0",
                         "1",     "2",    "10",   "x-1", "99999999999999999999"};
  std::vector<std::string> versions;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text = pick(4) == 0 ? "v" : "";
    text += segments[pick(8)];
    // Adds zero to three segments to the first, so a text has one to four; a fifth would be
    // refused.
    const std::size_t more = pick(4);
    for (std::size_t s = 0; s < more; ++s) text += std::string(".") + segments[pick(8)];
    if (pick(2) == 0) {
      text += std::string("-") + parts[pick(10)];
      for (std::size_t p = pick(3); p > 0; --p) text += std::string(".") + parts[pick(10)];
    }
    if (pick(4) == 0) text += "+build." + std::to_string(pick(100));
    versions.push_back(text);
  }
  return versions;
}

TEST(VersionOrder, GeneratedVersionsOrderConsistently) {
  const auto texts = generatedVersions(300);
  std::vector<Version> versions;
  // Strict parsing keeps wildcards out, for which the check below would not hold: 1.x.0 against
  // 1.5.0 is 0, but the reverse is -1.
  for (const auto& text : texts) versions.push_back(parse(text, {.strict = true}));
  for (std::size_t i = 0; i < versions.size(); ++i) {
    EXPECT_EQ(versions[i].CompareTo(versions[i]), 0) << texts[i];
    for (std::size_t j = 0; j < versions.size(); ++j) {
      // Only the signs have to mirror each other. The assertion leaves the test at the first bad
      // pair, so the sort further down, which needs a consistent predicate, is not reached with a
      // one-sided result.
      ASSERT_EQ(sign(versions[i].CompareTo(versions[j])), -sign(versions[j].CompareTo(versions[i])))
          << texts[i] << " vs " << texts[j];
    }
  }
  // Transitivity: after sorting, every earlier version orders at or before every later one.
  std::vector<Version> sorted = versions;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Version& a, const Version& b) { return a.LessThan(b); });
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    for (std::size_t j = i + 1; j < sorted.size(); ++j) {
      ASSERT_LE(sorted[i].CompareTo(sorted[j]), 0)
          << sorted[i].String() << " vs " << sorted[j].String();
    }
  }
}

// Original() keeps the input, while String() drops the "v" and fills in missing segments: "v1.2"
// becomes "1.2.0". Parsing that form once more must change nothing. Metadata is compared
// separately because CompareTo ignores it.
TEST(VersionParse, RoundTripsThroughTheTextForm) {
  for (const auto& text : generatedVersions(300)) {
    const Version version = parse(text, {.strict = true});
    const Version again = parse(version.String(), {.strict = true});
    EXPECT_EQ(again.String(), version.String()) << text;
    EXPECT_EQ(again.CompareTo(version), 0) << text;
    EXPECT_EQ(again.Metadata(), version.Metadata()) << text;
    EXPECT_EQ(version.Original(), text);
  }
}

TEST(VersionParse, DelimitersGiveTheNamedGroups) {
  std::vector<std::string> texts = generatedVersions(300);
  for (const char* text : {"v1", "1.x", "*.X.x.*", "X3.|.1", "1.2.3.4-x-1.0a+-.0", "0.0.0-0", "1-a",
                           "1+b", "v0.1-rc-1--+a-b.c"}) {
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    for (const VersionPattern* pattern : {&strictVersionPattern(), &looseVersionPattern()}) {
      const auto groups = matchVersionGroups(*pattern, text);
      // splitAcceptedVersion is meant for texts that a pattern has accepted, so refused ones such
      // as "1.x" under the strict pattern are passed over. The assertion after this loop requires
      // the loose pattern to accept every text, so no text goes unchecked.
      if (!groups) continue;
      EXPECT_EQ(splitAcceptedVersion(text), *groups) << text;
    }
    ASSERT_TRUE(matchVersionGroups(looseVersionPattern(), text).has_value()) << text;
  }
}

// Texts near the grammar's edges: random strings of its tokens, and well-formed versions with one
// character replaced, inserted or removed.
std::vector<std::string> textsNearVersions() {
  std::mt19937 random(7);
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  // The elements are std::string rather than C strings because the last one is a single NUL
  // character, which a C string would turn into an empty token.
  const std::string tokens[] = {"v", "V", "0", "1", "9",  "07",       "x",
                                "X", "*", "|", ".", "..", "-",        "+",
                                "a", "Z", "_", " ", "\n", "\xc3\xa9", std::string(1, '\0')};
  const std::size_t tokenCount = std::size(tokens);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 4000; ++i) {
    std::string text;
    for (std::size_t n = pick(10); n > 0; --n) text += tokens[pick(tokenCount)];
    texts.push_back(text);
  }
  for (std::string text : generatedVersions(2000)) {
    // May equal text.size(). At that position replace and insert append the token and erase
    // removes nothing; std::string throws only for positions beyond the end.
    const std::size_t at = pick(text.size() + 1);
    const std::string& token = tokens[pick(tokenCount)];
    switch (pick(3)) {
      case 0:
        text.replace(at, 1, token);
        break;
      case 1:
        text.insert(at, token);
        break;
      default:
        text.erase(at, 1);
    }
    texts.push_back(text);
  }
  return texts;
}

TEST(VersionParse, ScanTakesOnlyWhatThePatternAcceptsWithItsGroups) {
  for (const std::string& text : textsNearVersions()) {
    for (const bool strict : {false, true}) {
      const auto groups =
          matchVersionGroups(strict ? strictVersionPattern() : looseVersionPattern(), text);
      const auto scanned = scanVersionFields(text, strict);
      // The scanner may decline a text that the pattern accepts, but whatever it takes must be
      // accepted with identical groups. ParseVersion has no such freedom and must agree with the
      // pattern both ways.
      if (scanned) {
        ASSERT_TRUE(groups.has_value()) << (strict ? "strict: " : "loose: ") << text;
        EXPECT_EQ(*scanned, *groups) << text;
      }
      EXPECT_EQ(ParseVersion(text, {.strict = strict}).has_value(), groups.has_value()) << text;
    }
  }
}

// Complements the one-sided check above, which a scanner that declines everything would pass.
// These shapes must be taken by the scanner itself.
TEST(VersionParse, ScanTakesTheCommonShapes) {
  struct Case {
    const char* text;
    bool strict;
  };
  const Case cases[] = {
      {"0", true},           {"1.2", true},           {"v1.2.3", true},
      {"10.20.30.40", true}, {"1.2.3-rc.1", true},    {"1.2.3-0a.--.7", true},
      {"1.2.3+b.007", true}, {"1.2.3-x.1+b-2", true}, {"x", false},
      {"1.X.*", false},      {"|.x5.1-a", false},     {"v1.2.3-rc.1+b", false},
  };
  for (const Case& c : cases) {
    const auto scanned = scanVersionFields(c.text, c.strict);
    ASSERT_TRUE(scanned.has_value()) << c.text;
    EXPECT_EQ(scanned,
              matchVersionGroups(c.strict ? strictVersionPattern() : looseVersionPattern(), c.text))
        << c.text;
  }
}

TEST(VersionParse, FieldsOfAParsedVersion) {
  const Version short_ = parse("v1.2");
  EXPECT_EQ(short_.Original(), "v1.2");
  EXPECT_EQ(short_.Major(), "1");
  EXPECT_EQ(short_.Minor(), "2");
  EXPECT_EQ(short_.Patch(), "0");
  EXPECT_EQ(short_.Revision(), "");
  EXPECT_EQ(short_.String(), "1.2.0");

  const Version full = parse("1.2.3.4-rc.1+exp.sha-5");
  EXPECT_EQ(full.Revision(), "4");
  EXPECT_EQ(full.Prerelease(), "rc.1");
  EXPECT_EQ(full.Metadata(), "exp.sha-5");
  EXPECT_EQ(full.String(), "1.2.3.4-rc.1+exp.sha-5");

  EXPECT_EQ(parse("1.x").Minor(), "x");
  EXPECT_EQ(parse("1.2.3").String(), "1.2.3");
  EXPECT_EQ(parse("1.2.3.0").String(), "1.2.3.0");
}

TEST(VersionParse, RejectsTextsThatAreNoVersion) {
  const std::string tooLong(10000, '1');
  // The offending underscore follows 10,000 valid letters, so the text can be refused only after
  // it has been read to its end.
  const std::string longWithTail = "1.2.3-" + std::string(10000, 'a') + "_";
  const std::string texts[] = {
      "",       " ",      "1.2.3 ",    " 1.2.3",     "1.2.3.4.5",  "01.2.3", "1.02.3",
      "1.2.3-", "1.2.3+", "1.2.3-01",  "1.2.3-a..b", "1.2.3+a..b", "V1.2.3", "1.2.3-\xc3\xa9",
      "\xff",   "1..2",   "1.2.3-a_b", longWithTail};
  for (const std::string& text : texts) {
    const auto version = ParseVersion(text);
    // Must stop the test on an accepted text, since error() may be read only when there is no
    // value.
    ASSERT_FALSE(version.has_value()) << text;
    EXPECT_EQ(version.error(), InvalidVersionError());
  }
  EXPECT_TRUE(ParseVersion(tooLong).has_value());  // one long segment is a version
  EXPECT_FALSE(ParseVersion("1.x", {.strict = true}).has_value());
  EXPECT_FALSE(ParseVersion("*", {.strict = true}).has_value());
  EXPECT_TRUE(ParseVersion("1.2.3-0a.rc-1", {.strict = true}).has_value());
}

TEST(VersionEdit, IncPatch) {
  struct Case {
    const char* version;
    const char* text;
    const char* original;
  };
  // A pre-release is dropped and the patch kept, as 1.2.3 already follows 1.2.3-beta; otherwise
  // the patch goes up by one. Metadata is dropped either way, while the "v" and the revision stay.
  // The long patch number ends at 2^64 - 1, the largest that fits 64 bits.
  const Case cases[] = {
      {"v1.2.3", "1.2.4", "v1.2.4"},
      {"1.2.3-beta+b7", "1.2.3", "1.2.3"},
      {"1.2.3+b7", "1.2.4", "1.2.4"},
      {"1.2.3.4", "1.2.4.4", "1.2.4.4"},
      {"1.2.18446744073709551614", "1.2.18446744073709551615", "1.2.18446744073709551615"},
      {"1.2.x-rc", "1.2.x", "1.2.x"},  // a pre-release leaves the patch unread
  };
  for (const Case& c : cases) {
    const auto [next, error] = parse(c.version).IncPatch();
    EXPECT_FALSE(error.has_value()) << c.version;
    EXPECT_EQ(next.String(), c.text) << c.version;
    EXPECT_EQ(next.Original(), c.original) << c.version;
  }
  const Version folded = parse("1.2.3.4-A", {.caseInsensitivePrereleases = true});
  EXPECT_TRUE(folded.IncPatch().version.CaseInsensitivePrereleases());

  // With no pre-release the patch has to be read as a number, and "x" is none. The returned
  // version has already lost its metadata, so after an error it is not simply the input.
  const auto wildcard = parse("v1.2.x+b").IncPatch();
  ASSERT_TRUE(wildcard.error.has_value());
  EXPECT_EQ(*wildcard.error, InvalidPatchNumberError());
  EXPECT_EQ(wildcard.version.String(), "1.2.x");  // the copy as far as it was made

  // The successor of the largest patch does not fit; it must not wrap to 0.
  const auto largest = parse("1.2.18446744073709551615").IncPatch();
  ASSERT_TRUE(largest.error.has_value());
  EXPECT_EQ(*largest.error, PatchOverflowError());
  // 2^64 does not fit 64 bits at all, so reading it fails first; 2^64 - 1 can be read, and only
  // adding one overflows.
  EXPECT_EQ(parse("1.2.18446744073709551616").IncPatch().error, InvalidPatchNumberError());
}

TEST(VersionEdit, SetPrereleaseAndMetadata) {
  const Version base = parse("v1.2.3-old+meta");
  struct Case {
    const char* prerelease;
    const Error* error;
    const char* original;
  };
  // A null error marks an accepted value. An edit keeps the "v" and the metadata, and a refused
  // one returns the version unchanged. "0a" passes because only all-digit parts may not start with
  // 0.
  const Case prereleases[] = {
      {"", nullptr, "v1.2.3+meta"},
      {"0a", nullptr, "v1.2.3-0a+meta"},
      {"rc.1", nullptr, "v1.2.3-rc.1+meta"},
      {"alpha..1", nullptr, "v1.2.3-alpha..1+meta"},
      {"01", &SegmentStartsWithZeroError(), "v1.2.3-old+meta"},
      {"rc.007", &SegmentStartsWithZeroError(), "v1.2.3-old+meta"},
      {"a_b", &InvalidPrereleaseError(), "v1.2.3-old+meta"},
      {"rc.\xc3\xa9", &InvalidPrereleaseError(), "v1.2.3-old+meta"},
      {"rc+1", &InvalidPrereleaseError(), "v1.2.3-old+meta"},
  };
  for (const Case& c : prereleases) {
    // Each row starts from the same base, which relies on the setter returning a new version and
    // leaving its own object as it was.
    const auto result = base.SetPrerelease(c.prerelease);
    EXPECT_EQ(result.error.has_value(), c.error != nullptr) << c.prerelease;
    if (c.error != nullptr && result.error) {
      EXPECT_EQ(*result.error, *c.error) << c.prerelease;
      EXPECT_EQ(result.error->Message(), c.error->Message());
    }
    EXPECT_EQ(result.version.Original(), c.original) << c.prerelease;
  }

  // The rows reuse the struct above, so its prerelease member holds metadata here. Leading zeros
  // are allowed in metadata, as in "001.sha-5".
  const Case metadata[] = {
      {"", nullptr, "v1.2.3-old"},
      {"001.sha-5", nullptr, "v1.2.3-old+001.sha-5"},
      {"a..b", nullptr, "v1.2.3-old+a..b"},
      {"a+b", &InvalidMetadataError(), "v1.2.3-old+meta"},
      {"a b", &InvalidMetadataError(), "v1.2.3-old+meta"},
  };
  for (const Case& c : metadata) {
    const auto result = base.SetMetadata(c.prerelease);
    EXPECT_EQ(result.error.has_value(), c.error != nullptr) << c.prerelease;
    if (c.error != nullptr && result.error) {
      EXPECT_EQ(*result.error, *c.error) << c.prerelease;
    }
    EXPECT_EQ(result.version.Original(), c.original) << c.prerelease;
  }
  EXPECT_EQ(parse("1.2.3").SetMetadata("b").version.Original(), "1.2.3+b");
}

// Errors are equal by identity and not by message, so callers must compare with these functions'
// results. The validators return the address of the same objects, or null for valid text.
TEST(VersionErrors, FixedErrorsAreSingleObjects) {
  EXPECT_EQ(SegmentStartsWithZeroError().Message(), "Version segment starts with 0");
  EXPECT_EQ(InvalidPrereleaseError().Message(), "Invalid Prerelease string");
  EXPECT_EQ(InvalidMetadataError().Message(), "Invalid Metadata string");
  EXPECT_EQ(validatePrerelease("01"), &SegmentStartsWithZeroError());
  EXPECT_EQ(validatePrerelease("a!"), &InvalidPrereleaseError());
  EXPECT_EQ(validatePrerelease("0.a-b.10"), nullptr);
  EXPECT_EQ(validateMetadata("a!"), &InvalidMetadataError());
  // Errors with the same message made apart are different errors.
  EXPECT_FALSE(Error("Invalid Metadata string") == InvalidMetadataError());
}

TEST(VersionText, ContainsOnlyReadsCodePoints) {
  EXPECT_TRUE(containsOnly("", "abc"));
  EXPECT_TRUE(containsOnly("cab", "abc"));
  EXPECT_FALSE(containsOnly("abd", "abc"));
  EXPECT_TRUE(containsOnly("\xc3\xa9", "a\xc3\xa9"));
  // A bytewise search would find this byte inside the set; reading whole code points does not.
  EXPECT_FALSE(containsOnly("\xc3", "\xc3\xa9"));  // a cut sequence is no character of the set
  EXPECT_FALSE(containsOnly("\xff", "abc"));
  EXPECT_TRUE(isWildcard("x"));
  EXPECT_TRUE(isWildcard("*"));
  EXPECT_FALSE(isWildcard("xx"));
  EXPECT_FALSE(isWildcard("X3"));
}

TEST(VersionPatterns, CompileWithEveryNamedGroup) {
  for (const VersionPattern* pattern : {&strictVersionPattern(), &looseVersionPattern()}) {
    // RE2 does not throw on a malformed pattern but reports it through ok(). Group 0 is the whole
    // match, so a named group's position must be at least 1.
    EXPECT_TRUE(pattern->regex.ok());
    const int positions[] = {pattern->major,    pattern->minor,      pattern->patch,
                             pattern->revision, pattern->prerelease, pattern->build};
    for (int position : positions) {
      EXPECT_GT(position, 0);
      EXPECT_LE(position, pattern->regex.NumberOfCapturingGroups());
    }
  }
  // Both calls must return the same object, so the pattern is not compiled again for each use.
  EXPECT_EQ(&strictVersionPattern(), &strictVersionPattern());
  // The loose grammar also admits segments that only begin like a wildcard.
  EXPECT_TRUE(RE2::FullMatch("1.X3.|", looseVersionPattern().regex));
  EXPECT_FALSE(RE2::FullMatch("1.X3", strictVersionPattern().regex));
}

}  // namespace
}  // namespace zodider::xsemver
