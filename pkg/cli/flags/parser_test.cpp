/*
 * Checks the flag parser against a table of five flags. The parameterized cases compare both the
 * stored values and the arguments left over; the single tests cover missing values, definitions
 * that share a name, empty names, the accessors and nextToken.
 */
#include "pkg/cli/flags/parser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace cli::flags {
namespace {

// The client's own table, in its order.
FlagSet clientFlags() {
  return FlagSet{{StringFlag("token", "t"), StringFlag("config", "c"), StringFlag("endpoint", "e"),
                  BoolFlag("version", "V"), BoolFlag("help", "h")}};
}

// The cases below fill these fields by position, so a change in their order must be made there
// too.
struct ParseCase {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
  // underscores, as GoogleTest requires.
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> values;
  std::vector<std::string> remaining;
};

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ValuesAndRemainingArguments) {
  const ParseCase& c = GetParam();
  auto parsed = clientFlags().Parse(c.args);
  ASSERT_FALSE(static_cast<bool>(parsed.error)) << parsed.error.Message();
  // Whole maps are compared, so a default stored for a flag that was not typed would fail the
  // test.
  EXPECT_EQ(parsed.values.values, c.values);
  EXPECT_EQ(parsed.remaining, c.remaining);
}

// In ShortValueThenCommand, "-t" takes "abc", "status" has no dash and ends the loop, and "-x" is
// never looked up, although no flag has that name.
INSTANTIATE_TEST_SUITE_P(
    Parser, ParseTest,
    testing::Values(ParseCase{"Empty", {}, {}, {}},
                    ParseCase{"ShortValueThenCommand",
                              {"-t", "abc", "status", "-x"},
                              {{"token", "abc"}},
                              {"status", "-x"}},
                    ParseCase{"LongForms",
                              {"--config", "/c", "--endpoint", "e", "--help", "x"},
                              {{"config", "/c"}, {"endpoint", "e"}, {"help", "true"}},
                              {"x"}},
                    ParseCase{"BoolTwice", {"-V", "-V"}, {{"version", "true"}}, {}},
                    ParseCase{"UnknownStops", {"--bogus", "-V"}, {}, {"--bogus", "-V"}},
                    ParseCase{"EmptyArgumentStops", {"", "-V"}, {}, {"", "-V"}},
                    ParseCase{"LaterValueWins", {"-e", "a", "-e", "b"}, {{"endpoint", "b"}}, {}},
                    ParseCase{"FlagsAfterCommandUntouched",
                              {"-V", "push", "--force", "-e", "x"},
                              {{"version", "true"}},
                              {"push", "--force", "-e", "x"}},
                    // Forms that look like flags but name none: each stops parsing where it stands.
                    ParseCase{"EqualsForm", {"--token=x"}, {}, {"--token=x"}},
                    ParseCase{"JoinedShort", {"-tx"}, {}, {"-tx"}},
                    ParseCase{"GroupedBools", {"-Vh"}, {}, {"-Vh"}},
                    ParseCase{"LongNameOneDash", {"-token", "x"}, {}, {"-token", "x"}},
                    ParseCase{"ThreeDashes", {"---endpoint", "x"}, {}, {"---endpoint", "x"}},
                    ParseCase{"DoubleDashAlone", {"--", "x"}, {}, {"--", "x"}},
                    ParseCase{"DashAlone", {"-"}, {}, {"-"}},
                    ParseCase{"CaseSensitive", {"-v", "--Version"}, {}, {"-v", "--Version"}}),
    [](const auto& info) { return info.param.name; });

// The message repeats the word as typed, "-e" and not "endpoint". In the last case "-V" is stored
// first, then "-c" finds "-V" where its value should be and fails because of the leading dash.
TEST(Parser, MissingValueNamesTheFlagAsTyped) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--token", "-abc"}, "missing value for flag --token"},
      {{"--token", ""}, "missing value for flag --token"},
      {{"--token"}, "missing value for flag --token"},
      {{"-e"}, "missing value for flag -e"},
      {{"-V", "-c", "-V"}, "missing value for flag -c"},
  };
  for (const auto& [args, message] : cases) {
    auto parsed = clientFlags().Parse(args);
    ASSERT_TRUE(static_cast<bool>(parsed.error)) << message;
    EXPECT_EQ(parsed.error.Message(), message);
  }
}

TEST(Parser, FirstMatchingDefinitionWins) {
  FlagSet set{{StringFlag("one", "x"), BoolFlag("two", "x")}};
  // The temporary vector lives until the end of this statement; Parse copies what remains into its
  // result, so parsed does not refer to it.
  auto parsed = set.Parse(std::vector<std::string>{"-x", "v"});
  ASSERT_FALSE(static_cast<bool>(parsed.error));
  // Had the second definition won, the map would hold "two" as "true" and "v" would be left over.
  EXPECT_EQ(parsed.values.values, (std::map<std::string, std::string>{{"one", "v"}}));
}

TEST(Parser, EmptyShortNameMatchesNothing) {
  FlagSet set{{BoolFlag("long", "")}};
  // Without the check for empty names, "-" would match: its size is 0 + 1 and the text after the
  // dash equals the empty short name.
  EXPECT_EQ(set.find("-"), nullptr);
  EXPECT_NE(set.find("--long"), nullptr);
}

TEST(Accessors, FallBackToDefaultsAndCompareExactly) {
  FlagSet set = clientFlags();
  // The indexes follow the order in clientFlags: token is 0 and version is 3.
  const Flag& token = set.flags[0];
  const Flag& version = set.flags[3];
  FlagValues empty;
  EXPECT_FALSE(empty.Bool(version));
  EXPECT_EQ(empty.String(token), "");
  EXPECT_EQ(empty.String(version), "false");

  for (const char* notTrue : {"TRUE", "True", "1", "yes", ""}) {
    // The entry is present even when its text is empty, so that text is compared and the default
    // is not used.
    FlagValues values{{{"version", notTrue}}};
    EXPECT_FALSE(values.Bool(version)) << notTrue;
  }
  EXPECT_TRUE((FlagValues{{{"version", "true"}}}).Bool(version));
  EXPECT_EQ((FlagValues{{{"token", "abc"}}}).String(token), "abc");
}

TEST(NextToken, SplitsFirstElement) {
  std::vector<std::string> none;
  // The returned span points into the vector, so the vector is a named local that outlives it.
  auto [emptyToken, emptyRest] = nextToken(none);
  EXPECT_EQ(emptyToken, "");
  EXPECT_TRUE(emptyRest.empty());

  std::vector<std::string> two{"a", "b"};
  auto [first, rest] = nextToken(two);
  EXPECT_EQ(first, "a");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest.front(), "b");
}

}  // namespace
}  // namespace cli::flags
