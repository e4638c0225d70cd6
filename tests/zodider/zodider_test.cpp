// Runs the built zodider program as a user would: arguments, standard input, both output
// streams and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/zodider/xsemver/version.h"
#include "tests/support/process.h"

namespace {

using test_support::Outcome;

class Zodider : public testing::Test {
 protected:
  // Runs the program with this process's environment, as from a shell.
  Outcome run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), ZODIDER_BINARY);
    return test_support::run(std::move(args), test_support::inheritedEnvironment(), input);
  }
};

TEST_F(Zodider, HelpGoesToStandardOutput) {
  const Outcome outcome = run({"--help"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.out.find("Usage: zodider SCHEME COMMAND"), std::string::npos);
  EXPECT_EQ(outcome.err, "");
}

TEST_F(Zodider, SortsManyVersionsFromStandardInput) {
  // A fixed seed lets a failure be repeated with the same build.
  std::mt19937 random(3);
  std::string input;
  std::vector<std::string> lines;
  for (int i = 0; i < 5000; ++i) {
    // Twelve values for each part give 1728 combinations for 5000 lines, so repeats are certain
    // and the order of ties gets tested.
    std::string line = std::to_string(random() % 12) + "." + std::to_string(random() % 12) + "." +
                       std::to_string(random() % 12);
    if (random() % 3 == 0) line += "-rc." + std::to_string(random() % 4);
    // The prefix yields different texts for the same version, which makes a wrong order among
    // equals visible in the output.
    if (random() % 5 == 0) line = "v" + line;
    lines.push_back(line);
    input += line + "\n";
  }
  const Outcome outcome = run({"xsemver", "sort"}, input);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::vector<std::string> sorted;
  std::istringstream output(outcome.out);
  for (std::string line; std::getline(output, line);) sorted.push_back(line);
  ASSERT_EQ(sorted.size(), lines.size());
  std::vector<std::string> expected = lines;
  // The expected order comes from the library itself, with a stable sort because the program must
  // keep ties in input order. Each parse result is dereferenced unchecked, which holds only while
  // the loop above generates valid versions.
  std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    return zodider::xsemver::ParseVersion(a)->LessThan(*zodider::xsemver::ParseVersion(b));
  });
  EXPECT_EQ(sorted, expected);
}

TEST_F(Zodider, StatusesAndStreams) {
  Outcome outcome = run({"xsemver", "check", "~1.2", "1.2.9", "1.3.0"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out,
            "1.2.9: ok\n1.3.0: 1.3.0 does not have same major and minor version as 1.2\n");

  // An upper bound without a patch number covers the whole 1.4 series, so 1.4.2 passes.
  outcome = run({"xsemver", "check"}, "1.2.3 - 1.4\t1.4.2\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "ok\n");

  // The answer for the first line is still printed although the second fails, and an empty line
  // counts as an error instead of being skipped. The first pair also shows that a missing fourth
  // number equals zero.
  outcome = run({"xsemver", "compare"}, "1.2.3 1.2.3.0\n\n");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "0\n");
  EXPECT_EQ(outcome.err, "zodider: line 2: expected two versions \"A B\"\n");

  // Four numbers are accepted above, but a fifth is an error, reported in one line with nothing on
  // standard output.
  outcome = run({"xsemver", "normalize", "1.2.3.4.5"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1);
}

}  // namespace
