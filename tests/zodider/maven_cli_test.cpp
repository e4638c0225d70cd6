// Runs the built zodider tool on Maven versions as a separate process.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

// Runs `zodider maven` with the arguments and an empty environment.
test_support::Outcome zodider(std::vector<std::string> args, const std::string& input = "") {
  // Both words go in front, so the arguments given by a test follow the program and its scheme.
  args.insert(args.begin(), {ZODIDER_BINARY, "maven"});
  return test_support::run(std::move(args), {}, input);
}

TEST(ZodiderMaven, CompareAndNormalize) {
  auto outcome = zodider({"compare", "1.0", "1.0-rc1"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "1\n");

  // Pairs may be split by blanks or a tab and may be indented. The last pair gives -1 because 2
  // and 10 compare as numbers; as text, "foo10" would come first. The exit status stays 0 whatever
  // the order.
  outcome = zodider({"compare"}, "1-ga-1 1-1\n1.FINAL\t1\n  1-foo2   1-foo10\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "-1\n0\n-1\n");

  // A change between letters and digits becomes a hyphen ("bar1baz" to "bar-1-baz"), an empty part
  // becomes 0, trailing zeros go ("1.0.0" to "1"), letters are lowered and x turns into *.
  outcome = zodider({"normalize", "1-1.foo-bar1baz-.1", "1.0.0-RC1", "1.x"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "1-1.foo-bar-1-baz-0.1\n1-rc-1\n1.*\n");
}

TEST(ZodiderMaven, SortKeepsEqualVersionsInInputOrder) {
  // 1.0, 1 and 1.ga are equal, as are 1-alpha-1 and 1-a1, so only a stable sort gives the expected
  // output. Each version is printed as it was written, not normalized.
  const auto outcome =
      zodider({"sort"}, "1.1\n1-sp\n1.0\n1-SNAPSHOT\n1-foo\n1\n1-1\n1.ga\n1-alpha-1\n1-a1\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "1-alpha-1\n1-a1\n1-SNAPSHOT\n1.0\n1\n1.ga\n1-sp\n1-foo\n1-1\n1.1\n");
  EXPECT_EQ(outcome.err, "");
}

TEST(ZodiderMaven, CheckReportsTheFirstReason) {
  // One failing version is enough for status 1, though 1.2 passes. Reasons show the version
  // normalized, 1.5.0 as 1.5, but the bound as written, 2.0. The service pack 2.0-sp1 ranks above
  // 2.0 and so falls outside the range.
  auto outcome = zodider({"check", "1.0 - 2.0, != 1.5", "1.2", "1.5.0", "2.0-sp1", "0.9"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out,
            "1.2: ok\n1.5.0: 1.5 is equal to 1.5\n2.0-sp1: 2-sp-1 is greater than 2.0\n"
            "0.9: 0.9 is less than 1.0\n");

  outcome = zodider({"check", ">=1.0", "1.0.0"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "1.0.0: ok\n");

  // On standard input each line holds a constraint, a tab and a version, and its answer omits the
  // version in front. A snapshot ranks below its release, so the last line fails.
  outcome = zodider({"check"}, ">= 1.0, < 2\t1.9.9\n~1.x\t1.4\n>1.0\t1.0-SNAPSHOT\n");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "ok\nok\n1-snapshot is less than or equal to 1.0\n");
}

TEST(ZodiderMaven, CheckAcceptsAlternatives) {
  // 1.5 satisfies neither side, and the reason printed is that of the first alternative.
  const auto outcome = zodider({"check", "< 1.0 || > 2.0", "0.9", "2.1", "1.5", "2.0.0"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out,
            "0.9: ok\n2.1: ok\n1.5: 1.5 is greater than or equal to 1.0\n"
            "2.0.0: 2 is greater than or equal to 1.0\n");
  EXPECT_EQ(outcome.err, "");
}

TEST(ZodiderMaven, BadInputGivesOneLineAndStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string error;  // a part of the one line on standard error
  };
  // Each hyphen opens a further level, so 5000 of them must meet the depth limit with an ordinary
  // error instead of exhausting the stack.
  const std::string deep = [] {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "1-";
    return text;
  }();
  // The sort row has its bad version on the second line and expects that number in the message.
  // "1.0-RC1" is refused as a constraint although normalize accepts capitals in a version.
  const Case cases[] = {
      {{"normalize", ""}, "", "invalid version \"\": empty version"},
      {{"normalize", "--"}, "", "empty version"},
      {{"normalize", deep}, "", "version nests too deeply"},
      {{"sort"}, "1.0\n.\n", "line 2: invalid version \".\": empty version"},
      {{"check", "(1.0", "1.0"}, "", "invalid constraint \"(1.0\": expected [operator]version"},
      {{"check", ">= 1.0,, < 2", "1.0"}, "", "expected [operator]version"},
      {{"check", "1.0 | 2.0", "1.0"}, "", "cannot contain \"|\""},
      {{"check", "1.0 || ", "1.0"}, "", "empty alternative beside \"||\""},
      {{"check", "1.0-RC1", "1.0"}, "", "lower-case letters"},
      {{"check", "", "1.0"}, "", "empty constraint"},
  };
  for (const auto& c : cases) {
    const auto outcome = zodider(c.args, c.input);
    // Cuts the text to 20 characters, so a failure does not print the 10,000 of the deep version;
    // sort has no second argument.
    const std::string label = c.args[0] + " " + (c.args.size() > 1 ? c.args[1].substr(0, 20) : "");
    EXPECT_EQ(outcome.status, 2) << label;
    EXPECT_NE(outcome.err.find(c.error), std::string::npos) << label << ": " << outcome.err;
    // Exactly one newline means that no usage text or second message follows the error.
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << label;
  }
}

TEST(ZodiderMaven, LongAndOddTextsAreOrdered) {
  std::string flat = "1";
  while (flat.size() < 10000) flat += ".7";
  // 400 nines fit no built-in integer type, yet the part must still rank as a number above the 7
  // in flat.
  const std::string huge = "1." + std::string(400, '9');
  // The largest version goes in first and has to come out last. Both qualifiers rank below the
  // numeric parts, and the accented one follows "zzz" because its first byte, 0xC3, is greater
  // than that of "z".
  const auto outcome = zodider({"sort"}, huge + "\n" + flat + "\n1-\xc3\xa9t\xc3\xa9\n1-zzz\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "1-zzz\n1-\xc3\xa9t\xc3\xa9\n" + flat + "\n" + huge + "\n");
}

}  // namespace
