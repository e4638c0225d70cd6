/*
 * Tests the command line by calling its entry function in-process on string streams, comparing
 * exit status, standard output and standard error exactly for tables of command lines. It then
 * goes below the command line to the sorting code. There it builds large lists of version texts
 * from fixed seeds, orders each list once through the scheme's own method and once through the
 * base class's general one, and requires the same result. Ties count too: equal versions have to
 * keep their input order, so both ways must agree on every position.
 */
#include "cmd/zodider/tool.h"

#include "cmd/zodider/scheme.h"
#include "pkg/zodider/maven/testdata/generated_versions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace cmd::zodider_tool {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Empty input stands for a command that gets nothing on standard input. The arguments are views,
// so the texts behind them must live until this returns; the outcome owns copies of both streams
// and has no such limit.
Outcome run(std::vector<std::string_view> args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int status = Run(args, in, out, err);
  return {status, out.str(), err.str()};
}

// Filled by position in the tables: arguments, standard input, status, expected output, expected
// errors. Both texts are compared whole, final newline included.
struct Case {
  std::vector<std::string_view> args;
  std::string input;
  int status;
  std::string out;
  std::string err;
};

// A failed expectation does not stop the loop, so one run reports every wrong row, each labelled
// with its joined arguments.
void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string label;
    for (auto arg : c.args) label += std::string(arg) + " ";
    const Outcome outcome = run(c.args, c.input);
    EXPECT_EQ(outcome.status, c.status) << label;
    EXPECT_EQ(outcome.out, c.out) << label;
    EXPECT_EQ(outcome.err, c.err) << label;
  }
}

TEST(ZodiderTool, CommandsWithArguments) {
  expectCases({
      {{"xsemver", "compare", "100.0.0", "9.0.0"}, "", 0, "2\n", ""},
      {{"xsemver", "compare", "1.5.0", "1.x.0"}, "", 0, "-1\n", ""},
      {{"xsemver", "normalize", "v1.2", "1.2.3.4-rc+b"}, "", 0, "1.2.0\n1.2.3.4-rc+b\n", ""},
      {{"xsemver", "check", "^1.2", "1.5.0", "v2"},
       "",
       1,
       "1.5.0: ok\nv2: 2.0.0 does not have same major version as 1.2\n",
       ""},
      {{"xsemver", "check", ">=1 <2 || 3", "1.0.0", "3.0.9"}, "", 0, "1.0.0: ok\n3.0.9: ok\n", ""},
      {{"xsemver", "next-patch", "v1.2.3-rc.1"}, "", 0, "v1.2.3\n", ""},
      {{"xsemver", "next-patch", "1.2.3.4"}, "", 0, "1.2.4.4\n", ""},
      {{"xsemver", "next-patch", "1.2.x"},
       "",
       1,
       "patch segment is not an unsigned 64-bit decimal number\n",
       ""},
      {{"xsemver", "set-prerelease", "v1.2.3+b", "rc.1"}, "", 0, "v1.2.3-rc.1+b\n", ""},
      {{"xsemver", "set-prerelease", "1.2.3", "01"}, "", 1, "Version segment starts with 0\n", ""},
      {{"xsemver", "set-prerelease", "1.2.3-rc", ""}, "", 0, "1.2.3\n", ""},
      {{"xsemver", "set-metadata", "1.2.3", "a+b"}, "", 1, "Invalid Metadata string\n", ""},
      {{"xsemver", "set-metadata", "1.2.3", "001.sha-5"}, "", 0, "1.2.3+001.sha-5\n", ""},
  });
}

// Without further arguments these commands read standard input, one item a line. Compare accepts a
// space or a tab between its versions, but check needs the tab, because a constraint such as ">=
// 1.2, < 2" has spaces of its own.
TEST(ZodiderTool, ReadingModes) {
  expectCases({
      {{"xsemver", "compare"}, "1.0 2.0\n9.0.0\t100.0.0\n1.x 1.5\n", 0, "-1\n-2\n0\n", ""},
      // Equal versions keep their input order; each line comes back as it was given.
      {{"xsemver", "sort"},
       "1.0.0+b\n0.1\n1.0.0+a\nv1\n1.0.0-rc.1\n",
       0,
       "0.1\n1.0.0-rc.1\n1.0.0+b\n1.0.0+a\nv1\n",
       ""},
      {{"xsemver", "sort"}, "", 0, "", ""},
      // Lines longer than a word, and a last line without its newline, come back whole.
      {{"maven", "sort"},
       "2\n1.0-" + std::string(40, 'a') + "\n3-" + std::string(26, 'b') + "\n0.5",
       0,
       "0.5\n1.0-" + std::string(40, 'a') + "\n2\n3-" + std::string(26, 'b') + "\n",
       ""},
      {{"xsemver", "check"},
       "^1\t1.5.0\n~1.2.3\t1.3.0\n",
       1,
       "ok\n1.3.0 does not have same major and minor version as 1.2.3\n",
       ""},
      {{"xsemver", "check"}, ">= 1.2, < 2\t1.9.0\n", 0, "ok\n", ""},
  });
}

// Arguments are all parsed before anything is printed: a valid 1.2.3 ahead of the bad 1.2.3-
// leaves the output empty. Sort also prints nothing on a bad line, since it needs the whole input
// first, whereas compare and check answer line by line.
TEST(ZodiderTool, ErrorsAreOneLineWithStatusTwo) {
  const std::string invalid =
      ": expected [v]MAJOR[.MINOR[.PATCH[.REVISION]]][-PRERELEASE][+METADATA]\n";
  expectCases({
      {{}, "", 2, "", "zodider: missing scheme; see zodider --help\n"},
      {{"semver"}, "", 2, "", "zodider: unknown scheme \"semver\"; see zodider --help\n"},
      {{"xsemver"}, "", 2, "", "zodider: missing command; see zodider --help\n"},
      {{"xsemver", "order"},
       "",
       2,
       "",
       "zodider: unknown command \"order\" for scheme xsemver; see zodider --help\n"},
      {{"xsemver", "compare", "1"}, "", 2, "", "zodider: usage: zodider xsemver compare [A B]\n"},
      {{"xsemver", "check", "^1"}, "", 2, "", "zodider: usage: zodider xsemver check [C V...]\n"},
      {{"xsemver", "normalize"}, "", 2, "", "zodider: usage: zodider xsemver normalize V...\n"},
      {{"xsemver", "sort", "x"}, "", 2, "", "zodider: usage: zodider xsemver sort < VERSIONS\n"},
      {{"xsemver", "set-metadata", "1.2.3"},
       "",
       2,
       "",
       "zodider: usage: zodider xsemver set-metadata V M\n"},
      {{"xsemver", "normalize", "1.2.3", "1.2.3-"},
       "",
       2,
       "",
       "zodider: invalid version \"1.2.3-\"" + invalid},
      {{"xsemver", "next-patch", ""}, "", 2, "", "zodider: invalid version \"\"" + invalid},
      {{"xsemver", "check", "||", "1.0.0"},
       "",
       2,
       "",
       "zodider: invalid constraint \"||\": empty alternative beside \"||\"\n"},
      {{"xsemver", "check", "1.2 -", "1.0.0"},
       "",
       2,
       "",
       "zodider: invalid constraint \"1.2 -\": a range \"A - B\" needs a version on each side "
       "of \"-\"\n"},
      {{"xsemver", "compare", "1.2.3", "\xff"},
       "",
       2,
       "",
       "zodider: invalid version \"\\xff\"" + invalid},
      // Reading modes name the line; what came before it has been printed.
      {{"xsemver", "compare"},
       "1 2\n1\n3 4\n",
       2,
       "-1\n",
       "zodider: line 2: expected two versions \"A B\"\n"},
      {{"xsemver", "sort"},
       "1.0\n2.0\n01.0\n",
       2,
       "",
       "zodider: line 3: invalid version \"01.0\"" + invalid},
      {{"xsemver", "check"},
       "^1\t1.0.0\n>=\t1.0.0\n",
       2,
       "ok\n",
       "zodider: line 2: invalid constraint \">=\": operator \">=\" has no version\n"},
      {{"xsemver", "check"},
       "^1 1.0.0\n",
       2,
       "",
       "zodider: line 1: expected \"CONSTRAINT<TAB>VERSION\"\n"},
  });
}

// The message has to give the size of a long text instead of repeating it, so 10000 bytes of input
// yield one line under 250 bytes.
TEST(ZodiderTool, HugeInputGivesAShortMessage) {
  const std::string huge(10000, 'a');
  const Outcome outcome = run({"xsemver", "normalize", huge});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_LT(outcome.err.size(), 250u);
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1);
  EXPECT_NE(outcome.err.find("(10000 bytes)"), std::string::npos);
}

TEST(ZodiderTool, HelpDescribesEveryCommand) {
  for (std::string_view flag : {"--help", "-h", "help"}) {
    const Outcome outcome = run({flag});
    EXPECT_EQ(outcome.status, 0);
    for (const char* word :
         {"compare A B", "sort", "normalize V...", "check C V...", "CONSTRAINT<TAB>VERSION",
          "xsemver", "next-patch V", "set-prerelease V P", "set-metadata V M", "Exit status"}) {
      EXPECT_NE(outcome.out.find(word), std::string::npos) << word;
    }
  }
  // Help is also accepted after a scheme name, where a command would otherwise stand.
  EXPECT_EQ(run({"xsemver", "--help"}).status, 0);
}

TEST(StableOrder, XsemverPackedOrderMatchesTheComparison) {
  const Scheme& scheme = XsemverScheme();
  std::mt19937 random(5);
  const char* prereleases[] = {"", "", "", "-rc.1", "-rc.2", "-alpha", "-alpha.1", "-1", "-rc.10"};
  // Draws from short lists, so many versions are equal or differ only in metadata, which does not
  // affect the order; those ties show whether input order survives.
  const auto generate = [&](const std::vector<const char*>& segments) {
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) {
      std::string text = segments[random() % segments.size()];
      for (int s = 0; s < 3; ++s) text += std::string(".") + segments[random() % segments.size()];
      if (random() % 3 == 0) text.resize(text.rfind('.'));  // three segments
      text += prereleases[random() % 9];
      if (random() % 5 == 0) text += "+b" + std::to_string(random() % 3);
      texts.push_back(text);
    }
    return texts;
  };
  const auto orderOf = [&](const std::vector<std::string>& lines, bool packed) {
    std::vector<std::unique_ptr<SchemeValue>> versions;
    // Every line must parse, as the result is dereferenced without a test.
    for (const auto& line : lines) versions.push_back(std::move(*scheme.ParseVersion(line)));
    // The qualified name switches off virtual dispatch, so the second call runs the base class's
    // order even on a scheme that overrides it.
    return packed ? scheme.Order(versions) : scheme.Scheme::Order(versions);
  };
  // Small segments fit one word per version; with 64-bit wide ones the keys are longer.
  const auto narrow = generate({"0", "1", "2", "9", "10", "100", "300"});
  EXPECT_EQ(orderOf(narrow, true), orderOf(narrow, false));
  // 9999999999999999999 lies between 2^63 and 2^64, so it needs all 64 bits but still fits an
  // unsigned word.
  auto texts = generate({"0", "1", "2", "9", "10", "100", "9999999999999999999"});
  EXPECT_EQ(orderOf(texts, true), orderOf(texts, false));
  // Segments the packed keys cannot hold take the general way, with the same result.
  texts.push_back("1.x.3");
  // This is 2^64, one more than the largest unsigned 64-bit number.
  texts.push_back("18446744073709551616.0.0");
  EXPECT_EQ(orderOf(texts, true), orderOf(texts, false));
}

TEST(StableOrder, MavenKeyedOrderMatchesTheComparison) {
  const Scheme& scheme = MavenScheme();
  const auto orderOf = [&](const std::vector<std::string>& lines, bool keyed) {
    std::vector<std::unique_ptr<SchemeValue>> versions;
    for (const auto& line : lines) versions.push_back(std::move(*scheme.ParseVersion(line)));
    return keyed ? scheme.Order(versions) : scheme.Scheme::Order(versions);
  };
  namespace testdata = ::zodider::maven::testdata;
  auto conventional = testdata::GenerateConventionalVersions(3000, 3);
  EXPECT_EQ(orderOf(conventional, true), orderOf(conventional, false));
  // Arbitrary texts, whose order can cycle, with numbers beyond the keys, more than four leading
  // numbers and wildcards: still the very merge of the general way.
  auto odd = testdata::GenerateVersions(3000, 5);
  // The pairs sit on both sides of a limit: 4294967296 is 2^32 and 4294967295 the last number
  // below it. The larger of a pair comes first, so a key that ignored the fifth number would tie
  // 1.0.0.0.5 with 1.0.0.0.4 and leave them in the wrong order.
  for (const char* text : {"4294967296.1", "4294967295.1", "1.0.0.0.5", "1.0.0.0.4", "1.2.3.4.5",
                           "1.2.3.4", "1-0-alpha", "1.sp.1", "1", "1.x", "*", "0.0.0.1-foo"}) {
    odd.push_back(text);
    conventional.push_back(text);
  }
  // Compared with the general way and not tested for being sorted, since a comparison that cycles
  // has no order that suits every pair.
  EXPECT_EQ(orderOf(odd, true), orderOf(odd, false));
  EXPECT_EQ(orderOf(conventional, true), orderOf(conventional, false));

  // Only versions of the usual shape, which sort by one packed word each, unless wide numbers
  // make the word too long.
  std::mt19937 random(9);
  // Maven treats .Final and .GA like no qualifier and cr like rc, ignoring case, so different
  // spellings tie here and must keep their input order.
  const char* qualifiers[] = {"",       "",      "-SNAPSHOT", "-alpha-1", "-beta-2", "-RC1", "-M3",
                              ".Final", "-jre",  "-android",  "-rc-2",    "-sp-1",   "-b07", "-cr2",
                              ".GA",    "-zeta", "-a1",       "-rc",      "-sp"};
  std::vector<std::string> usual;
  for (int i = 0; i < 3000; ++i) {
    std::string text = std::to_string(random() % 4);
    // The count is drawn once, when the loop starts, and adds zero to three numbers. A version
    // thus has one to four, such as 2.11.0, within the four leading numbers of the usual shape.
    for (std::uint32_t s = random() % 4; s > 0; --s) text += "." + std::to_string(random() % 12);
    usual.push_back(text + qualifiers[random() % std::size(qualifiers)]);
  }
  EXPECT_EQ(orderOf(usual, true), orderOf(usual, false));
  // The first text holds three numbers of 32 bits each, 96 bits before its qualifier is counted;
  // the second joins one such number with three small ones.
  for (const char* text : {"4294967295.4294967295-rc-4294967295", "4294967295.1.1.1-sp"}) {
    usual.push_back(text);
  }
  EXPECT_EQ(orderOf(usual, true), orderOf(usual, false));
}

}  // namespace
}  // namespace cmd::zodider_tool
