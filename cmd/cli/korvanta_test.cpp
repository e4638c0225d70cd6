/*
 * Drives run() from argument list to exit status against a fake context, and checks the printed
 * text, the status and the config file left on disk. Most behaviour sits in tables: a RunCase
 * gives the starting file, the arguments, the environment and the typed input, and the one body of
 * Run plays it in a fresh home directory. Cases that need a symbolic link, several runs, a failing
 * home lookup or a partial look at the output use EntryTest instead. The two Listing tests at the
 * end call maskToken and curlLine directly, without a context.
 */
#include "cmd/cli/korvanta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "cmd/cli/config.h"
#include "cmd/cli/listing.h"
#include "tests/support/client_run.h"

namespace cmd::client {
namespace {

using namespace test_support;

constexpr const char* kUsage =
    "Usage: korvanta [options...] <command> [options...] [args...]\n\n"
    "For detailed help, run 'korvanta help'\n";
// Expected when neither a flag, the environment nor the file yields an endpoint. The help flag
// alone ends here too, so the endpoint is settled before help is given.
constexpr const char* kNoConfig =
    "No config found. To setup an endpoint use: 'korvanta configure'\n";
constexpr const char* kNoCredentials =
    "No credentials found in ~/.korvantarc. Please run 'korvanta --endpoint <korvanta account url> "
    "login' to create new credentials for the CLI.\n";
// The cases put the prompt and a newline before this text. The typed line is not part of the
// output, so "\nEnter endpoint: \n" is the same whatever was entered.
constexpr const char* kConfigured =
    "Successfully configured the endpoint. Continue with login: 'korvanta login'\n";
// A local port where nothing listens, for the runs that would reach the service.
constexpr const char* kDeadEndpoint = "http://127.0.0.1:1";

// Builds expected file contents from a braced ConfigFile. The comparison is byte for byte, so a
// file written by run() must equal what configText gives for the same data; `text({})` is the file
// left after the last endpoint is removed.
std::string text(const ConfigFile& config) { return configText(config); }

// The expected version text up to the compiler's major number, without a final newline. Clang
// defines __GNUC__ as well, so __clang__ has to be tested first or a clang build would expect
// "gcc".
std::string versionLines() {
#if defined(__clang__)
  std::string compiler = "clang " + std::to_string(__clang_major__);
#else
  std::string compiler = "gcc " + std::to_string(__GNUC__);
#endif
  // The version is spelled out here and not taken from kClientVersion, so this line has to change
  // together with the printed version.
  return "name: korvanta\nversion: 1.0.4\ncompiler: " + compiler;
}

// One row of the tables. The rows fill it by position, so a new field in the middle or a changed
// order means editing them all; neighbouring fields of like type could otherwise swap meaning
// without a compile error.
struct RunCase {
  // Becomes part of the test's name, so it must be unique within its suite and keep to letters,
  // digits and underscores.
  std::string name;
  std::vector<std::string> args;
  // Holds only what the case sets. A variable set to the empty string counts as unset: with both
  // variables empty, `curl` still uses the stored default endpoint and its token.
  std::map<std::string, std::string> env;
  // Raw text and not a ConfigFile, so that a case can start from invalid content such as "garbage"
  // or from hand-written JSON whose form differs from configText's.
  std::optional<std::string> fileBefore;  // no file when absent
  // What the prompts read. An empty string is the end of input at once, which makes `configure`
  // give up with "No endpoint entered."
  std::string input;
  // Left absent where the text is not pinned by the table, as for the version lines, which vary
  // with the compiler, or the message about an invalid file. The status and the file are still
  // checked then.
  std::optional<std::string> output;  // not checked when absent
  int status;
  // The exact content after the run, also for failing runs: a failure may still have stored an
  // endpoint or token, and a refused command must leave the file as it was.
  std::optional<std::string> fileAfter;  // no file expected when absent
};

// GoogleTest builds a new fixture for each row, so each one gets its own home and no config file
// carries over from one case to the next.
class Run : public ::testing::TestWithParam<RunCase> {
 protected:
  // Expected listings hold the time as fixed text, 2025-04-21 17:04:05, so the result must not
  // depend on the time zone of the machine.
  void SetUp() override { useUtc(); }
  TempDir home;
};

TEST_P(Run, OutputStatusAndFile) {
  const RunCase& c = GetParam();
  std::string path = home / ".korvantarc";
  // No file and an empty file are different starting points, so nothing is written when the case
  // has none.
  if (c.fileBefore) writeFile(path, *c.fileBefore);
  FakeRun fake(home.path(), c.input);
  // The environment is filled in before context() is called, so the order holds whether the
  // context copies these settings or refers to them. The other tests set up their FakeRun in the
  // same order.
  fake.env = c.env;
  Context context = fake.context();
  // The arguments begin after the program's name: an empty list is the bare call that prints the
  // usage.
  context.args = c.args;

  int status = run(context);

  if (c.output) {
    EXPECT_EQ(fake.out.str(), *c.output);
  }
  // The output is added to the message because rows without an expected output would otherwise
  // fail with two numbers and no hint of the cause.
  EXPECT_EQ(status, c.status) << fake.out.str();
  // An absent file has to compare equal to an absent fileAfter, so this line also proves that a
  // run created nothing.
  EXPECT_EQ(readFile(path), c.fileAfter);
  // The mode is looked at only where the run is expected to create or change the file. An
  // untouched file keeps the mode writeFile gave it, which says nothing about run(). A file the
  // run did write may hold tokens and must be readable and writable by its owner alone.
  if (c.fileAfter && c.fileAfter != c.fileBefore) {
    EXPECT_EQ(fileMode(path), 0600u);
  }
}

// A default endpoint with an entry but no token. `Endpoint{}` is an empty record, not the null
// entry that std::nullopt stands for; NullEntryInUseIsReplaced starts from null and expects
// exactly this value afterwards.
const ConfigFile kDefaultOnly{"https://d", {{"https://d", Endpoint{}}}};
// Three kinds of entry for the listing: token and time, null, and a token without a time. They
// must print as "****5678", an empty token and "***", and since listing stores nothing the same
// text has to be there afterwards.
const std::string kListedFile =
    "{\"defaultEndpoint\":\"https://d\",\"endpoints\":{\"https://d\":{\"token\":\"12345678\","
    "\"modified\":\"2025-01-02 03:04:05\"},\"https://n\":null,\"https://s\":{\"token\":\"abc\"}}}";
// "then" is no real time on purpose: run() stamps a token it stores with kFixedTimeText, so an
// entry that still reads "then" was not stored anew.
const ConfigFile kDefaultWithToken{"https://d", {{"https://d", Endpoint{"stored", "then"}}}};

INSTANTIATE_TEST_SUITE_P(
    Entry, Run,
    ::testing::Values(
        // Command line.
        RunCase{"NoArguments", {}, {}, std::nullopt, "", kUsage, kExitUsage, std::nullopt},
        RunCase{"VersionReadsNoFile",
                {"--version", "status"},
                {},
                "garbage",
                "",
                std::nullopt,
                kExitSuccess,
                "garbage"},
        RunCase{"VersionThenUnknownFlag",
                {"-V", "--bogus"},
                {},
                std::nullopt,
                "",
                "unknown flag '--bogus'\n",
                kExitUsage,
                std::nullopt},
        RunCase{"UnknownFlagShownEscaped",
                {"--vers\xe5ion\x1b[2J"},
                {},
                std::nullopt,
                "",
                "unknown flag '--vers\\xe5ion\\x1b[2J'\n",
                kExitUsage,
                std::nullopt},
        RunCase{"UnknownFlagStopsBeforeVersion",
                {"--bogus", "-V"},
                {},
                std::nullopt,
                "",
                "unknown flag '--bogus'\n",
                kExitUsage,
                std::nullopt},
        RunCase{"MissingValueLast",
                {"--token"},
                {},
                std::nullopt,
                "",
                "missing value for flag --token\n",
                kExitUsage,
                std::nullopt},
        RunCase{"MissingValueBeforeFlag",
                {"-e", "-V"},
                {},
                std::nullopt,
                "",
                "missing value for flag -e\n",
                kExitUsage,
                std::nullopt},
        RunCase{"HelpFlagNeedsEndpoint",
                {"-h"},
                {},
                std::nullopt,
                "",
                kNoConfig,
                kExitFailure,
                std::nullopt},
        RunCase{"InvalidFileEndsRun",
                {"-e", "https://e", "config"},
                {},
                "{\"endpoints\": 5}",
                "",
                std::nullopt,
                kExitFailure,
                "{\"endpoints\": 5}"},

        // Endpoint resolution.
        RunCase{"NoEndpointAnywhere",
                {"config"},
                {},
                std::nullopt,
                "",
                kNoConfig,
                kExitFailure,
                std::nullopt},
        RunCase{"EndpointFlagCreatesFile",
                {"-e", "https://e", "curl"},
                {},
                std::nullopt,
                "",
                kNoCredentials,
                kExitFailure,
                text({"https://e", {{"https://e", Endpoint{}}}})},
        RunCase{"EndpointFlagKeepsDefault",
                {"-e", "https://e", "-t", "T", "curl", "/x", "y"},
                {},
                text(kDefaultWithToken),
                "",
                "curl -H 'Authorization: Bearer T' https://e/x y\n",
                kExitSuccess,
                text({"https://d",
                      {{"https://d", Endpoint{"stored", "then"}},
                       {"https://e", Endpoint{"T", kFixedTimeText}}}})},
        RunCase{"EnvironmentEndpointIsNotMadeDefault",
                {"config"},
                {{"KORVANTA_ENDPOINT", "https://e"}},
                std::nullopt,
                "",
                kNoCredentials,
                kExitFailure,
                text({"", {{"https://e", Endpoint{}}}})},
        RunCase{"EmptyEnvironmentCountsAsUnset",
                {"curl"},
                {{"KORVANTA_ENDPOINT", ""}, {"KORVANTA_TOKEN", ""}},
                text(kDefaultWithToken),
                "",
                "curl -H 'Authorization: Bearer stored' https://d\n",
                kExitSuccess,
                text(kDefaultWithToken)},
        RunCase{"NullEntryInUseIsReplaced",
                {"curl"},
                {{"KORVANTA_TOKEN", "V"}},
                "{\"defaultEndpoint\":\"https://d\",\"endpoints\":{\"https://d\":null}}",
                "",
                "curl -H 'Authorization: Bearer V' https://d\n",
                kExitSuccess,
                text(kDefaultOnly)},
        RunCase{"TrailingSlashIsAnotherEntry",
                {"-e", "https://d/", "-t", "T", "curl"},
                {},
                text(kDefaultOnly),
                "",
                "curl -H 'Authorization: Bearer T' https://d/\n",
                kExitSuccess,
                text({"https://d",
                      {{"https://d", Endpoint{}}, {"https://d/", Endpoint{"T", kFixedTimeText}}}})},

        // Token resolution.
        RunCase{"EnvironmentTokenIsUsedNotStored",
                {"curl"},
                {{"KORVANTA_TOKEN", "V"}},
                text(kDefaultOnly),
                "",
                "curl -H 'Authorization: Bearer V' https://d\n",
                kExitSuccess,
                text(kDefaultOnly)},
        RunCase{"TokenFlagBeatsEnvironmentAndIsStored",
                {"-t", "T", "curl"},
                {{"KORVANTA_TOKEN", "V"}},
                text(kDefaultOnly),
                "",
                "curl -H 'Authorization: Bearer T' https://d\n",
                kExitSuccess,
                text({"https://d", {{"https://d", Endpoint{"T", kFixedTimeText}}}})},
        RunCase{"EnvironmentTokenBeatsStored",
                {"curl"},
                {{"KORVANTA_TOKEN", "V"}},
                text(kDefaultWithToken),
                "",
                "curl -H 'Authorization: Bearer V' https://d\n",
                kExitSuccess,
                text(kDefaultWithToken)},
        RunCase{"TokenFlagStoredEvenWhenCommandFails",
                {"-t", "T", "status"},
                {},
                text({kDeadEndpoint, {{kDeadEndpoint, Endpoint{}}}}),
                "",
                std::nullopt,
                kExitFailure,
                text({kDeadEndpoint, {{kDeadEndpoint, Endpoint{"T", kFixedTimeText}}}})},

        // Local commands.
        RunCase{"ConfigWithoutToken",
                {"config"},
                {},
                text(kDefaultOnly),
                "",
                kNoCredentials,
                kExitFailure,
                text(kDefaultOnly)},
        RunCase{"ConfigListing",
                {"config"},
                {},
                kListedFile,
                "",
                "Default endpoint: https://d\nConfigured endpoints:\n"
                "Endpoint: [ https://d ]\nToken: ****5678 \nModified: 2025-01-02 03:04:05 \n"
                "Endpoint: [ https://n ]\nToken:  \nModified:  \n"
                "Endpoint: [ https://s ]\nToken: *** \nModified:  \n",
                kExitSuccess,
                kListedFile},
        RunCase{"ConfigListingShowsWhatThisRunStored",
                {"-e", "https://e", "-t", "abcdefgh", "config"},
                {},
                std::nullopt,
                "",
                "Default endpoint: https://e\nConfigured endpoints:\nEndpoint: [ https://e ]\n"
                "Token: ****efgh \nModified: 2025-04-21 17:04:05 \n",
                kExitSuccess,
                text({"https://e", {{"https://e", Endpoint{"abcdefgh", kFixedTimeText}}}})},
        // Whole characters are masked and shown, so the line stays valid UTF-8.
        RunCase{"ConfigListingMasksWholeCharacters",
                {"-e", "https://e", "-t", "t\u00f6ken\u00e4\u00f6\u00fc\u20ac", "config"},
                {},
                std::nullopt,
                "",
                "Default endpoint: https://e\nConfigured endpoints:\nEndpoint: [ https://e ]\n"
                "Token: *****\u00e4\u00f6\u00fc\u20ac \nModified: 2025-04-21 17:04:05 \n",
                kExitSuccess,
                text({"https://e",
                      {{"https://e", Endpoint{"t\u00f6ken\u00e4\u00f6\u00fc\u20ac", kFixedTimeText}}}})},
        RunCase{"ConfigListingWithoutDefault",
                {"config"},
                {{"KORVANTA_ENDPOINT", "https://e"}, {"KORVANTA_TOKEN", "V"}},
                std::nullopt,
                "",
                "Default endpoint: \nConfigured endpoints:\nEndpoint: [ https://e ]\nToken:  \n"
                "Modified:  \n",
                kExitSuccess,
                text({"", {{"https://e", Endpoint{}}}})},

        // Endpoint setup.
        RunCase{"ConfigureIgnoresEndpointAndTokenFlags",
                {"-e", "https://e", "-t", "T", "configure"},
                {},
                std::nullopt,
                "https://x\n",
                std::string("\nEnter endpoint: \n") + kConfigured,
                kExitSuccess,
                text({"https://x", {{"https://x", Endpoint{}}}})},
        RunCase{"ConfigureAsksAgainAfterFailedReads",
                {"configure"},
                {},
                std::nullopt,
                "\n  a b\n  https://x  \n",
                std::string("\nEnter endpoint: Invalid endpoint.\n"
                            "\nEnter endpoint: Invalid endpoint.\n"
                            "\nEnter endpoint: \n") +
                    kConfigured,
                kExitSuccess,
                text({"https://x", {{"https://x", Endpoint{}}}})},
        RunCase{"ConfigureEndOfInput",
                {"configure"},
                {},
                std::nullopt,
                "",
                "\nEnter endpoint: \nNo endpoint entered.\n",
                kExitFailure,
                std::nullopt},
        RunCase{"ConfigureKeepsExistingDefault",
                {"configure"},
                {},
                text(kDefaultWithToken),
                "https://x\n",
                std::string("\nEnter endpoint: \n") + kConfigured,
                kExitSuccess,
                text({"https://d",
                      {{"https://d", Endpoint{"stored", "then"}}, {"https://x", Endpoint{}}}})},
        // Nothing changes, so the hand-written file is not rewritten.
        RunCase{"ConfigureKnownDefaultWritesNothing",
                {"configure"},
                {},
                "{\"defaultEndpoint\":\"https://d\",\"endpoints\":{\"https://d\":{}}}",
                "https://d\n",
                std::string("\nEnter endpoint: \n") + kConfigured,
                kExitSuccess,
                "{\"defaultEndpoint\":\"https://d\",\"endpoints\":{\"https://d\":{}}}"}),
    [](const auto& info) { return info.param.name; });

const ConfigFile kTwoEndpoints{
    "https://d", {{"https://d", Endpoint{"dt", "then"}}, {"https://o", Endpoint{"ot", "then"}}}};
// Printed for a missing URL, an extra argument and an unknown word after `config`, each with the
// usage status and an unchanged file. Plain `config` is no usage error: it is the listing.
constexpr const char* kConfigUsage =
    "Usage: korvanta config | korvanta config use <url> | korvanta config remove <url> | "
    "korvanta config credential-helper [<program> | none]\n";

// `config use` and `config remove` need no credentials and store nothing of the run's flags.
INSTANTIATE_TEST_SUITE_P(
    ConfigCommands, Run,
    ::testing::Values(RunCase{"UseOther",
                              {"config", "use", "https://o"},
                              {},
                              text(kTwoEndpoints),
                              "",
                              "Default endpoint: https://o\n",
                              kExitSuccess,
                              text({"https://o", kTwoEndpoints.Endpoints})},
                      RunCase{"UseDefaultAgain",
                              {"config", "use", "https://d"},
                              {},
                              text(kTwoEndpoints),
                              "",
                              "Default endpoint: https://d\n",
                              kExitSuccess,
                              text(kTwoEndpoints)},
                      RunCase{"UseNullEntry",
                              {"config", "use", "https://n"},
                              {},
                              text({"", {{"https://n", std::nullopt}}}),
                              "",
                              "Default endpoint: https://n\n",
                              kExitSuccess,
                              text({"https://n", {{"https://n", std::nullopt}}})},
                      RunCase{"UseUnknown",
                              {"config", "use", "https://x"},
                              {},
                              text(kTwoEndpoints),
                              "",
                              "Endpoint \"https://x\" is not in the config file\n",
                              kExitFailure,
                              text(kTwoEndpoints)},
                      RunCase{"UseSuggestsStoredForm",
                              {"config", "use", "https://o/"},
                              {},
                              text(kTwoEndpoints),
                              "",
                              "Endpoint \"https://o/\" is not in the config file; did you mean "
                              "\"https://o\"?\n",
                              kExitFailure,
                              text(kTwoEndpoints)},
                      RunCase{"UseWithoutFile",
                              {"config", "use", "https://o"},
                              {},
                              std::nullopt,
                              "",
                              "Endpoint \"https://o\" is not in the config file\n",
                              kExitFailure,
                              std::nullopt},
                      RunCase{
                          "UseIgnoresRunFlags",
                          {"-e", "https://new", "-t", "flag-token", "config", "use", "https://o"},
                          {},
                          text(kTwoEndpoints),
                          "",
                          "Default endpoint: https://o\n",
                          kExitSuccess,
                          text({"https://o", kTwoEndpoints.Endpoints})},
                      RunCase{"RemoveOther",
                              {"config", "remove", "https://o"},
                              {},
                              text(kTwoEndpoints),
                              "",
                              "Removed endpoint https://o\n",
                              kExitSuccess,
                              text({"https://d", {{"https://d", Endpoint{"dt", "then"}}}})},
                      RunCase{"RemoveDefault",
                              {"config", "remove", "https://d"},
                              {},
                              text(kTwoEndpoints),
                              "",
                              "Removed endpoint https://d; no default endpoint is set\n",
                              kExitSuccess,
                              text({"", {{"https://o", Endpoint{"ot", "then"}}}})},
                      RunCase{"RemoveUnknownTrailingSlash",
                              {"config", "remove", "https://d/"},
                              {},
                              text(kTwoEndpoints),
                              "",
                              "Endpoint \"https://d/\" is not in the config file; did you mean "
                              "\"https://d\"?\n",
                              kExitFailure,
                              text(kTwoEndpoints)},
                      RunCase{"RemoveWithoutFile",
                              {"config", "remove", "https://d"},
                              {},
                              std::nullopt,
                              "",
                              "Endpoint \"https://d\" is not in the config file\n",
                              kExitFailure,
                              std::nullopt},
                      RunCase{"RemoveWithoutCredentials",
                              {"config", "remove", "https://n"},
                              {},
                              text({"", {{"https://n", std::nullopt}}}),
                              "",
                              "Removed endpoint https://n\n",
                              kExitSuccess,
                              text({})},
                      RunCase{"MissingURL",
                              {"config", "use"},
                              {},
                              text(kTwoEndpoints),
                              "",
                              kConfigUsage,
                              kExitUsage,
                              text(kTwoEndpoints)},
                      RunCase{"ExtraArgument",
                              {"config", "remove", "https://d", "https://o"},
                              {},
                              text(kTwoEndpoints),
                              "",
                              kConfigUsage,
                              kExitUsage,
                              text(kTwoEndpoints)},
                      RunCase{"UnknownWord",
                              {"config", "list"},
                              {},
                              text(kTwoEndpoints),
                              "",
                              kConfigUsage,
                              kExitUsage,
                              text(kTwoEndpoints)},
                      RunCase{"BrokenFile",
                              {"config", "use", "https://d"},
                              {},
                              "{\"endpoints\": 5}",
                              "",
                              std::nullopt,
                              kExitFailure,
                              "{\"endpoints\": 5}"}),
    [](const auto& info) { return info.param.name; });

// For tests that do not fit a RunCase row. They change the fake first, then take the context, and
// may call run() more than once on it.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override { useUtc(); }
  TempDir home;
  // Must stay below home: members are initialised in the order of declaration, and this one is
  // built from home's path.
  FakeRun fake{home.path()};
};

TEST_F(EntryTest, ConfigCommandsKeepTheLinkAndChangeItsTarget) {
  std::filesystem::create_directory(home / "real");
  writeFile(home / "real/rc", text(kTwoEndpoints));
  // The link's target is relative, so it resolves from the directory of the link, which is home. A
  // save that replaced the link with a new file would leave real/rc with its old content, and both
  // checks at the end would fail.
  std::filesystem::create_symlink("real/rc", home / ".korvantarc");
  Context context = fake.context();
  context.args = {"config", "remove", "https://d"};
  EXPECT_EQ(run(context), kExitSuccess) << fake.out.str();
  context.args = {"config", "use", "https://o"};
  EXPECT_EQ(run(context), kExitSuccess) << fake.out.str();
  EXPECT_TRUE(std::filesystem::is_symlink(home / ".korvantarc"));
  EXPECT_EQ(readFile(home / "real/rc"),
            text({"https://o", {{"https://o", Endpoint{"ot", "then"}}}}));
}

TEST_F(EntryTest, VersionLines) {
  Context context = fake.context();
  context.args = {"-V"};
  EXPECT_EQ(run(context), kExitSuccess);
  // str() returns a new string with each call, so the text is kept in one variable: begin() and
  // end() below must belong to the same string.
  std::string printed = fake.out.str();
  // The dot ends the major number, so an expected "gcc 1" cannot match a printed "gcc 13.2". What
  // follows the dot is left open, as it differs between compilers.
  EXPECT_TRUE(printed.starts_with(versionLines() + ".")) << printed;
  // Two newlines separate the three lines and the third ends the last, so extra lines or a missing
  // final newline fail here.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3);
}

TEST_F(EntryTest, HomeLookupFailsEvenWithConfigFlag) {
  fake.homeFails = true;
  Context context = fake.context();
  // The file and the endpoint are both given, so neither can be the cause of the failure; what
  // remains is the home lookup, which is required even though the path does not depend on it.
  context.args = {"-c", home / "other", "-e", "https://e", "config"};
  EXPECT_EQ(run(context), kExitFailure);
  EXPECT_EQ(fake.out.str(), "home directory not found\n");
  // With a working lookup `-e` would have created this file, so its absence shows that the run
  // ended before anything was stored.
  EXPECT_FALSE(std::filesystem::exists(home / "other"));
}

TEST_F(EntryTest, ConfigFlagNamesTheFile) {
  Context context = fake.context();
  context.args = {"--config", home / "other", "--endpoint", "https://e", "config"};
  // The failure is expected, as there is no token for the endpoint. The endpoint is stored before
  // that is noticed, which is why the file named by the flag exists all the same.
  EXPECT_EQ(run(context), kExitFailure);
  EXPECT_EQ(readFile(home / "other"), text({"https://e", {{"https://e", Endpoint{}}}}));
  EXPECT_FALSE(std::filesystem::exists(home / ".korvantarc"));
}

TEST_F(EntryTest, HomeWithTrailingSeparatorsJoinsCleanly) {
  // Replaces the home the fake was built with by the same directory written with two separators at
  // its end. The run's status is ignored, since without a token it fails after creating the file,
  // and only the file's place matters.
  fake.home = home.path().string() + "//";
  Context context = fake.context();
  context.args = {"-e", "https://e", "config"};
  (void)run(context);
  EXPECT_TRUE(std::filesystem::exists(home / ".korvantarc"));
}

// The help flag replaces the command: the login prompt must never appear.
TEST_F(EntryTest, HelpFlagReplacesCommand) {
  // An endpoint has to be configured, or the run would stop at kNoConfig and never get as far as
  // choosing between help and login. Nothing listens at this one, so the test needs no service.
  writeFile(home / ".korvantarc", text({kDeadEndpoint, {{kDeadEndpoint, Endpoint{}}}}));
  // Gives a wrongly started login a line to read, so that it would get past its prompt and not
  // merely stop at the end of input.
  fake.in.str("token\n");
  Context context = fake.context();
  context.args = {"--help", "login"};
  (void)run(context);
  // These are the texts login() prints: "Login to endpoint:" comes first and "Enter token" is the
  // prompt. The status is not checked, since the test is only about which command ran.
  EXPECT_EQ(fake.out.str().find("Enter token"), std::string::npos) << fake.out.str();
  EXPECT_EQ(fake.out.str().find("Login"), std::string::npos) << fake.out.str();
}

TEST(Listing, MaskToken) {
  // The cases lie around the limit of four shown characters. "abcd" has just four and is hidden
  // entirely; "abcde" has five, so 5 - 4 = 1 star is followed by the text from the second
  // character on, "*bcde". The result has as many characters as the token.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"a", "*"}, {"abcd", "****"}, {"abcde", "*bcde"}, {"12345678", "****5678"}};
  // maskToken returns a std::string, so the comparison with the const char* is by content and not
  // by address.
  for (const auto& [token, masked] : cases) EXPECT_EQ(maskToken(token), masked) << token;
}

TEST(Listing, CurlLineJoinsArgumentsWithoutSeparatorAfterEndpoint) {
  // The first element is the command's own name and is skipped, so `curl` alone gives the bare
  // endpoint.
  EXPECT_EQ(curlLine("T", "https://e", {"curl"}), "curl -H 'Authorization: Bearer T' https://e\n");
  EXPECT_EQ(curlLine("T", "https://e", {"curl", "/x", "y"}),
            "curl -H 'Authorization: Bearer T' https://e/x y\n");
}

}  // namespace
}  // namespace cmd::client
