// The whole client with a credential helper set, in-process against the scripted helper: every
// token store goes to the helper and none to a file, reads come from it, `config remove` erases
// from it, the tokens move into it and back, and each way a helper fails is one line, status 1,
// with nothing lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/cli/config.h"
#include "cmd/cli/korvanta.h"
#include "pkg/cli/base64url.h"
#include "pkg/cli/records.h"
#include "pkg/credential_helper/credential_helper.h"
#include "pkg/text/text.h"
#include "tests/support/client_run.h"
#include "tests/support/fake_credential_helper.h"

namespace cmd::client {
namespace {

using credential_helper::CredentialHelper;
using test_support::anyFileHolds;
using test_support::FakeKeychain;
using test_support::FakeRun;
using test_support::kFixedTimeText;
using test_support::readFile;
using test_support::TempDir;
using test_support::writeFile;
using Secrets = std::map<std::string, std::string>;

// Ends with the newline the client prints, because the tests compare it with a run's whole output.
constexpr const char* kNoCredentials =
    "No credentials found in ~/.korvantarc. Please run 'korvanta --endpoint <korvanta account url> "
    "login' to create new credentials for the CLI.\n";

// Leaves out the line's end, so that a test can put the text inside a longer line, as the login
// failures do. The program's path goes through text::Quoted here, while the messages about a
// helper being put to use show it through text::Escaped.
std::string helperSays(const std::string& what) {
  return "credential helper " + text::Quoted(FakeKeychain::program()) + ": " + what;
}

std::string curlLine(const std::string& token, const std::string& endpoint) {
  return "curl -H 'Authorization: Bearer " + token + "' " + endpoint + "\n";
}

// Everything a login prints before its outcome, whether it succeeds or fails. The cases put the
// result line straight after it.
std::string loginPrompt(const std::string& endpoint) {
  return "Login to endpoint: " + endpoint + "\n\nVisit '" + endpoint +
         "/workspace/cli' to retrieve a new token\n\nEnter token: \n";
}

// A service reply that prints text.
std::string serviceOutput(const std::string& text) {
  // The leading :: makes the lookup start at the global namespace; from inside cmd a plain cli
  // could name cmd::cli instead. The text travels as base64url, so the client has to decode it
  // before a test sees it in the output.
  return ::cli::EncodeResponse({std::nullopt, std::nullopt, ::cli::EncodeBase64URL(text), {}});
}

// The configuration with the scripted helper named in it.
ConfigFile withHelper(ConfigFile config) {
  // The parameter is a copy, so a test can build its expected configuration from one that it goes
  // on using without the helper.
  config.CredentialHelper = FakeKeychain::program();
  return config;
}

// A test fills home and keychain, may prepare a run, calls run and then looks at output, requests,
// the file and the keychain. Home and keychain last for the whole test, so one run sees what an
// earlier one stored, while a prepared run serves one call only.
class TokensInHelper : public ::testing::Test {
 protected:
  // Modification times are compared as text, so they must not depend on the time zone of the
  // machine that runs the tests.
  void SetUp() override { test_support::useUtc(); }

  std::string path() const { return home / ".korvantarc"; }
  // A missing file gives a text of its own, so a comparison against an expected configuration
  // fails readably instead of dereferencing an empty result.
  std::string fileText() const { return readFile(path()).value_or("(no file)"); }
  // Goes through configText, as the expected texts do, so a test can compare the file byte for
  // byte with a configuration it builds.
  void writeConfig(const ConfigFile& config) const { writeFile(path(), configText(config)); }

  // The next run, its environment pointing the helper at the keychain and steering it.
  FakeRun& prepare(std::string input = "", std::string_view behaviour = "",
                   std::optional<int> storeLimit = std::nullopt,
                   std::optional<int> getLimit = std::nullopt) {
    // Replaces a run that was prepared and not used. The home folder is the same for each run,
    // which is how the configuration carries over.
    next = std::make_unique<FakeRun>(home.path().string(), std::move(input));
    // Entries have the form NAME=value and are split at the first '=', so a value may contain more
    // of them: A=b=c sets A to b=c.
    for (const auto& entry : keychain.environment(behaviour, storeLimit, getLimit)) {
      const auto equals = entry.find('=');
      next->env[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    // The reference holds only until the next call of run or prepare, both of which destroy the
    // object it names. Replies and variables have to be set before then.
    return *next;
  }

  // Runs the client on the prepared run (a plain one when none is); output and requests keep
  // what it printed and sent.
  int run(std::vector<std::string> args) {
    if (!next) prepare();
    Context context = next->context();
    context.args = std::move(args);
    // Short, so that the cases with a hanging helper end soon. The expected lines name this number
    // ("did not finish within 500 ms"), so the two must change together.
    context.programTimeout = std::chrono::milliseconds(500);
    // Qualified because a plain run would find this member function first.
    const int status = cmd::client::run(context);
    // Output and requests are taken before the reset below, which destroys the run that holds
    // them.
    output = next->out.str();
    requests = next->transport.requests();
    // Without this, scripted failures, limits and variables of one run would carry over into the
    // next. A following call with nothing prepared gets a plain run.
    next.reset();
    return status;
  }

  // How often the helper was run for operation.
  size_t helperRuns(const std::string& operation) const {
    // The search text includes the line's end, so an operation whose name merely begins with the
    // one asked for is not counted. The count covers all runs of the test so far, not just the
    // last.
    const std::string log = keychain.log(), line = "argument " + operation + "\n";
    size_t count = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  }

  // Paths are relative to the home folder, so that the expected list does not depend on where the
  // temporary folder lies.
  std::vector<std::string> filesInHome() const {
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::recursive_directory_iterator(home.path())) {
      names.push_back(file.path().lexically_relative(home.path()).string());
    }
    // Directory iteration has no fixed order; sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir home{"korvanta-home"};
  FakeKeychain keychain;
  // Null when no run is prepared; run then makes a plain one.
  std::unique_ptr<FakeRun> next;
  std::string output;
  std::vector<HttpRequest> requests;
};

TEST_F(TokensInHelper, EveryTokenStoreGoesToTheHelperAndNoneToAFile) {
  // Starts with a helper and no endpoints, so that both endpoints below are created by the
  // client's own saves.
  writeConfig(withHelper({}));
  // The first save of an endpoint, with a token given by flag.
  ASSERT_EQ(run({"-e", "https://new.example", "-t", "kv1_flag_token", "curl"}), kExitSuccess)
      << output;
  EXPECT_EQ(output, curlLine("kv1_flag_token", "https://new.example"));

  FakeRun& login = prepare("kv1_pasted\n");
  // The replies are used in order: the first trades the pasted token for the issued one, the
  // second gives the user name that the login prints.
  login.transport.reply(201, R"({"token":"kv1_issued_token"})");
  login.transport.reply(200, serviceOutput("alice"));
  ASSERT_EQ(run({"-e", "https://svc.example", "login"}), kExitSuccess) << output;
  EXPECT_EQ(output,
            loginPrompt("https://svc.example") + "Login successful. Logged in as:\nalice\n");

  // The pasted token is not among the secrets: login keeps only the one the service issued for it.
  EXPECT_EQ(keychain.secrets(), (Secrets{{"https://new.example", "kv1_flag_token"},
                                         {"https://svc.example", "kv1_issued_token"}}));
  // Asks the helper directly, past the client, to see the user name stored with each entry. List
  // gives a map from endpoint to user name.
  const auto users = CredentialHelper(FakeKeychain::program(), keychain.environment()).List();
  ASSERT_TRUE(users) << users.error().Message();
  EXPECT_EQ(*users,
            (Secrets{{"https://new.example", "korvanta"}, {"https://svc.example", "korvanta"}}));
  // The endpoint saved first stays the default after the login to the second. Both entries have an
  // empty token, and their times come from the run's fixed clock.
  EXPECT_EQ(fileText(),
            configText(withHelper({"https://new.example",
                                   {{"https://new.example", Endpoint{"", kFixedTimeText}},
                                    {"https://svc.example", Endpoint{"", kFixedTimeText}}}})));
  // The pasted token is looked for as well, since login has it in hand although it is not the one
  // to keep.
  for (const char* token : {"kv1_flag_token", "kv1_issued_token", "kv1_pasted"}) {
    EXPECT_FALSE(anyFileHolds(home.path(), token)) << token;
  }
  // Saves leave nothing behind but the file and its empty lock.
  EXPECT_EQ(filesInHome(), (std::vector<std::string>{".korvantarc", ".korvantarc.lock"}));
  EXPECT_EQ(readFile(home / ".korvantarc.lock"), "");

  // A remote command sends the token the helper keeps.
  prepare().transport.reply(200, serviceOutput("alice"));
  ASSERT_EQ(run({"-e", "https://svc.example", "whoami"}), kExitSuccess) << output;
  ASSERT_EQ(requests.size(), 1u);
  // The file's token is empty, so this value can only have come from the helper.
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer kv1_issued_token");
}

TEST_F(TokensInHelper, FlagAndEnvironmentComeBeforeTheHelper) {
  writeConfig(withHelper({"https://d", {{"https://d", Endpoint{"", "then"}}}}));
  keychain.keep("https://d", "kv1_kept");
  ASSERT_EQ(run({"curl"}), kExitSuccess) << output;
  EXPECT_EQ(output, curlLine("kv1_kept", "https://d"));

  // The variable is set on this run alone; the run after it is a plain one again.
  prepare().env["KORVANTA_TOKEN"] = "kv1_environment";
  ASSERT_EQ(run({"curl"}), kExitSuccess) << output;
  EXPECT_EQ(output, curlLine("kv1_environment", "https://d"));

  ASSERT_EQ(run({"-t", "kv1_flag", "curl"}), kExitSuccess) << output;
  EXPECT_EQ(output, curlLine("kv1_flag", "https://d"));
  // Counts over all three runs. The first one made the single read; a token from the environment
  // or a flag means the helper is not asked at all.
  EXPECT_EQ(helperRuns("get"), 1u);
  // The flag's token has replaced the kept one, whereas the environment's token was used without
  // being stored.
  EXPECT_EQ(keychain.secrets(), (Secrets{{"https://d", "kv1_flag"}}));
}

TEST_F(TokensInHelper, NothingKeptIsTheUsualNoCredentials) {
  // The endpoint is known but has a token neither in the file nor in the keychain. The helper's
  // answer that it has nothing must not be reported as a helper failure.
  writeConfig(withHelper({"https://d", {{"https://d", Endpoint{}}}}));
  const std::string before = fileText();
  EXPECT_EQ(run({"curl"}), kExitFailure);
  EXPECT_EQ(output, kNoCredentials);
  EXPECT_EQ(fileText(), before);
}

// help and login use no stored token: a broken helper must not stand between a user and login.
TEST_F(TokensInHelper, HelpAndLoginAskTheHelperForNothing) {
  writeConfig(withHelper({"https://d", {{"https://d", Endpoint{}}}}));
  // With get:fail, a single read of the helper would fail the run, so success already shows that
  // none was needed. The count below confirms it.
  prepare("", "get:fail").transport.reply(200, serviceOutput("Commands: whoami"));
  EXPECT_EQ(run({"help"}), kExitSuccess) << output;
  FakeRun& login = prepare("kv1_pasted\n", "get:fail");
  login.transport.reply(201, R"({"token":"kv1_issued"})");
  login.transport.reply(200, serviceOutput("alice"));
  EXPECT_EQ(run({"login"}), kExitSuccess) << output;
  EXPECT_EQ(helperRuns("get"), 0u);
  EXPECT_EQ(keychain.secrets(), (Secrets{{"https://d", "kv1_issued"}}));
}

TEST_F(TokensInHelper, TheListingMasksTheTokensTheHelperKeeps) {
  // https://l holds a token the helper did not take when the tokens moved into it.
  writeConfig(withHelper({"https://a",
                          {{"https://a", Endpoint{"", "t1"}},
                           {"https://b", Endpoint{"", "t2"}},
                           {"https://l", Endpoint{"kv1_leftover", "t3"}},
                           {"https://n", std::nullopt}}}));
  const std::string before = fileText();
  keychain.keep("https://a", "kv1_12345678");
  ASSERT_EQ(run({"config"}), kExitSuccess) << output;
  // An endpoint without a kept token shows an empty token and its time; one whose entry is null
  // shows both empty. Neither is an error.
  EXPECT_EQ(output,
            "Default endpoint: https://a\nConfigured endpoints:\n"
            "Endpoint: [ https://a ]\nToken: ********5678 \nModified: t1 \n"
            "Endpoint: [ https://b ]\nToken:  \nModified: t2 \n"
            "Endpoint: [ https://l ]\nToken: ********over \nModified: t3 \n"
            "Endpoint: [ https://n ]\nToken:  \nModified:  \n");
  EXPECT_EQ(fileText(), before);
}

TEST_F(TokensInHelper, RemovingAnEndpointErasesWhatTheHelperKeeps) {
  writeConfig(withHelper(
      {"https://a", {{"https://a", Endpoint{"", "t1"}}, {"https://b", Endpoint{"", "t2"}}}}));
  keychain.keep("https://a", "kv1_a");
  // An entry the configuration does not name. Removing an endpoint has to leave it alone, because
  // other programs may share the helper's store.
  keychain.keep("https://other.example", "kv1_not_ours");
  ASSERT_EQ(run({"config", "remove", "https://a"}), kExitSuccess) << output;
  // The removed endpoint was the default. The remaining one does not take its place, so the
  // expected file has an empty default.
  EXPECT_EQ(output, "Removed endpoint https://a; no default endpoint is set\n");
  EXPECT_EQ(keychain.secrets(), (Secrets{{"https://other.example", "kv1_not_ours"}}));
  EXPECT_EQ(fileText(), configText(withHelper({"", {{"https://b", Endpoint{"", "t2"}}}})));

  // Nothing kept for it: the helper is asked, and not told to erase what it does not keep.
  ASSERT_EQ(run({"config", "remove", "https://b"}), kExitSuccess) << output;
  // Still the one erase of the first removal; the second removal added none.
  EXPECT_EQ(helperRuns("erase"), 1u);
  // The helper setting outlives the last endpoint, so the next token saved would go to the helper
  // again.
  EXPECT_EQ(fileText(), configText(withHelper({})));
}

// Each way a helper fails, wherever the client runs it: one line, status 1, the file as it was
// and the keychain as it was.
TEST_F(TokensInHelper, EveryFailureIsOneLineAndLosesNothing) {
  // Written as an ordinary file without execute permission: it is found by its path, but starting
  // it gives "Permission denied". That is a different failure from a program missing on PATH.
  const std::filesystem::path unrunnable = home / "docker-credential-unrunnable";
  writeFile(unrunnable, "#!/bin/sh\n");
  const struct Case {
    std::string program;  // the scripted helper when empty
    std::string behaviour;
    std::vector<std::string> args;
    // Whether the case logs in: it then needs a pasted line and two service replies, and its
    // output begins with the login prompt.
    bool login;
    // The whole message expected, without its line end.
    std::string line;
  } cases[] = {
      {"docker-credential-korvanta-missing",
       "",
       {"curl"},
       false,
       "credential helper \"docker-credential-korvanta-missing\": not found on PATH"},
      {unrunnable.string(),
       "",
       {"curl"},
       false,
       "credential helper " + text::Quoted(unrunnable.string()) +
           ": cannot be run: Permission denied"},
      {"",
       "get:fail",
       {"curl"},
       false,
       helperSays("could not read the token: \"scripted failure\"")},
      {"", "get:garbage", {"curl"}, false, helperSays("its answer to get is not the credentials")},
      {"",
       "get:other-url",
       {"config"},
       false,
       helperSays("it answered for \"https://d/other\" when asked for \"https://d\"")},
      {"", "get:hang", {"curl"}, false, helperSays("did not finish within 500 ms and was stopped")},
      {"",
       "get:crash",
       {"curl"},
       false,
       helperSays("could not read the token: it was killed by signal 6: \"fatal error: scripted crash\"")},
      {"", "get:flood", {"curl"}, false, helperSays("printed more than 64 KiB and was stopped")},
      {"",
       "store:fail",
       {"-t", "kv1_new", "curl"},
       false,
       helperSays("could not store the token: \"scripted failure\"")},
      {"",
       "store:locked",
       {"-t", "kv1_new", "help"},
       false,
       helperSays("could not store the token: \"Cannot create an item in a locked collection\"")},
      {"",
       "store:fail",
       {"login"},
       true,
       "Login failed: the service accepted the token, but it could not be kept: " +
           helperSays("could not store the token: \"scripted failure\"")},
      {"",
       "store:hang",
       {"login"},
       true,
       "Login failed: the service accepted the token, but it could not be kept: " +
           helperSays("did not finish within 500 ms and was stopped")},
      {"docker-credential-korvanta-missing",
       "",
       {"login"},
       true,
       "Login failed: the service accepted the token, but it could not be kept: credential "
       "helper \"docker-credential-korvanta-missing\": not found on PATH"},
      {"",
       "erase:fail",
       {"config", "remove", "https://d"},
       false,
       helperSays("could not erase the token: \"scripted failure\"")},
      {"",
       "get:garbage",
       {"config", "remove", "https://d"},
       false,
       helperSays("its answer to get is not the credentials")},
  };
  // Kept once, before the loop: each case must leave this entry as it was, and the following cases
  // rely on it.
  keychain.keep("https://d", "kv1_kept");
  for (const auto& c : cases) {
    // The file is written anew for each case, because the program it names differs. Its token is
    // empty, so commands that need one have to ask the helper.
    ConfigFile config{"https://d", {{"https://d", Endpoint{"", "then"}}}};
    config.CredentialHelper = c.program.empty() ? FakeKeychain::program() : c.program;
    writeConfig(config);
    const std::string before = fileText();
    // This local hides the fixture's member of the same name; run still uses and resets the
    // member, so the reference must not be touched after that call.
    FakeRun& next = prepare(c.login ? "kv1_pasted\n" : "", c.behaviour);
    if (c.login) {
      // The service accepts the login in these cases. The failure comes afterwards, when the
      // issued token is to be stored.
      next.transport.reply(201, R"({"token":"kv1_issued"})");
      next.transport.reply(200, serviceOutput("alice"));
    }
    EXPECT_EQ(run(c.args), kExitFailure) << c.line;
    EXPECT_EQ(output, (c.login ? loginPrompt("https://d") : "") + c.line + "\n");
    EXPECT_EQ(fileText(), before) << c.line;
    EXPECT_EQ(keychain.secrets(), (Secrets{{"https://d", "kv1_kept"}})) << c.line;
    // A store that fails must not fall back to writing the new token into the file or into
    // anything else under the home folder.
    EXPECT_FALSE(anyFileHolds(home.path(), "kv1_new") || anyFileHolds(home.path(), "kv1_issued"))
        << c.line;
  }
}

// Three tokens move into a helper that takes two, then the third, then all of them back: the
// file ends as it began, and every token works at every step.
TEST_F(TokensInHelper, TokensMoveIntoTheHelperAndBackWithAStoreFailingHalfway) {
  const ConfigFile original{"https://a",
                            {{"https://a", Endpoint{"kv1_token_a", "2025-01-01 10:00:00"}},
                             {"https://b", Endpoint{"kv1_token_b", "2025-01-02 10:00:00"}},
                             {"https://c", Endpoint{"kv1_token_c", "2025-01-03 10:00:00"}},
                             {"https://n", std::nullopt}}};
  writeConfig(original);
  const std::string program = FakeKeychain::program();
  ASSERT_EQ(run({"config", "credential-helper"}), kExitSuccess);
  EXPECT_EQ(output, "none\n");

  prepare("", "", 2);
  // The status is failure although the helper is now in use and two tokens have moved: part of the
  // work is kept, not rolled back.
  EXPECT_EQ(run({"config", "credential-helper", program}), kExitFailure);
  EXPECT_EQ(output,
            "Using credential helper " + text::Escaped(program) +
                ": 2 tokens moved out of the config file\n"
                "The token of https://c stays in the config file: " +
                helperSays("could not store the token: \"scripted failure after 2 stores\"") +
                "\n");
  EXPECT_EQ(keychain.secrets(),
            (Secrets{{"https://a", "kv1_token_a"}, {"https://b", "kv1_token_b"}}));
  // Moving a token keeps its modification time; only the token's text leaves the entry.
  EXPECT_EQ(fileText(),
            configText(withHelper({"https://a",
                                   {{"https://a", Endpoint{"", "2025-01-01 10:00:00"}},
                                    {"https://b", Endpoint{"", "2025-01-02 10:00:00"}},
                                    {"https://c", Endpoint{"kv1_token_c", "2025-01-03 10:00:00"}},
                                    {"https://n", std::nullopt}}})));
  for (const char* endpoint : {"https://a", "https://b", "https://c"}) {
    ASSERT_EQ(run({"-e", endpoint, "curl"}), kExitSuccess) << output;
    EXPECT_EQ(output, curlLine(std::string("kv1_token_") + endpoint[8], endpoint));
  }

  // Again, the helper taking every store: the token left behind moves.
  ASSERT_EQ(run({"config", "credential-helper", program}), kExitSuccess) << output;
  EXPECT_EQ(output, "Using credential helper " + text::Escaped(program) +
                        ": 1 token moved out of the config file\n");
  EXPECT_EQ(keychain.secrets().size(), 3u);
  // The common beginning of the three tokens, so one search covers them all.
  EXPECT_FALSE(anyFileHolds(home.path(), "kv1_token_"));
  ASSERT_EQ(run({"config", "credential-helper"}), kExitSuccess);
  EXPECT_EQ(output, text::Escaped(program) + "\n");

  // Back, with the second read failing: nothing moves, the helper stays in use.
  const std::string kept = fileText();
  prepare("", "", std::nullopt, 1);
  EXPECT_EQ(run({"config", "credential-helper", "none"}), kExitFailure);
  EXPECT_EQ(output, "The tokens stay in the credential helper: the token of https://b: " +
                        helperSays("could not read the token: \"scripted failure after 1 gets\"") +
                        "\n");
  EXPECT_EQ(fileText(), kept);
  EXPECT_EQ(keychain.secrets().size(), 3u);

  ASSERT_EQ(run({"config", "credential-helper", "none"}), kExitSuccess) << output;
  EXPECT_EQ(output, "Tokens are kept in the config file: 3 tokens moved out of credential helper " +
                        text::Escaped(program) + "\n");
  // Equal to the text from before the first move: the same tokens and times, and no helper named.
  EXPECT_EQ(fileText(), configText(original));
  EXPECT_EQ(keychain.secrets(), Secrets{});
  ASSERT_EQ(run({"config", "credential-helper"}), kExitSuccess);
  EXPECT_EQ(output, "none\n");
}

// The file holds the tokens before the helper's copies go; a copy that cannot go is named.
TEST_F(TokensInHelper, MovingBackSaysWhichCopiesStayInTheHelper) {
  writeConfig(withHelper({"https://a", {{"https://a", Endpoint{"", "t1"}}}}));
  keychain.keep("https://a", "kv1_token_a");
  prepare("", "erase:fail");
  // Status 1 although the tokens are back in the file, because a copy of a secret remains where
  // the user asked for none.
  EXPECT_EQ(run({"config", "credential-helper", "none"}), kExitFailure);
  EXPECT_EQ(output, "Tokens are kept in the config file: 1 token moved out of credential helper " +
                        text::Escaped(FakeKeychain::program()) +
                        "\nA copy of the token of https://a stays in the credential helper: " +
                        helperSays("could not erase the token: \"scripted failure\"") + "\n");
  // No helper is named any more, so the copy left behind is not read again by later commands.
  EXPECT_EQ(fileText(), configText({"https://a", {{"https://a", Endpoint{"kv1_token_a", "t1"}}}}));
  EXPECT_EQ(keychain.secrets(), (Secrets{{"https://a", "kv1_token_a"}}));
}

TEST_F(TokensInHelper, SettingAHelperChecksThatItRuns) {
  // Unlike in the table of failures above, an empty program is passed on as it is here, to check
  // that it is refused as a name.
  const struct {
    std::string program;
    std::string behaviour;
    std::string line;
  } cases[] = {
      {"docker-credential-korvanta-missing", "",
       "credential helper \"docker-credential-korvanta-missing\": not found on PATH"},
      {FakeKeychain::program(), "list:fail-silently",
       helperSays("could not list its entries: exit status 3 and no message")},
      {"", "", "credential helper \"\": not a program name"},
  };
  for (const auto& c : cases) {
    prepare("", c.behaviour);
    EXPECT_EQ(run({"config", "credential-helper", c.program}), kExitFailure);
    EXPECT_EQ(output, c.line + "\n");
    // No configuration existed before, and a refused helper must not cause one to be written.
    EXPECT_FALSE(std::filesystem::exists(path())) << c.line;
  }
  ASSERT_EQ(run({"config", "credential-helper", "none"}), kExitSuccess);
  // With no helper set, none is accepted and changes nothing, so again no file appears.
  EXPECT_EQ(output, "No credential helper is in use: the tokens are kept in the config file\n");
  EXPECT_FALSE(std::filesystem::exists(path()));
  // More than one argument is a usage error with status 2, told apart from a helper that fails,
  // which gives 1.
  EXPECT_EQ(run({"config", "credential-helper", "a", "b"}), kExitUsage);
  EXPECT_EQ(output, "Usage: korvanta config credential-helper [<program> | none]\n");
}

// The tokens are in one helper at a time: another is refused until they are moved back.
TEST_F(TokensInHelper, AnotherHelperWaitsUntilTheTokensAreBack) {
  writeConfig(withHelper({"https://a", {{"https://a", Endpoint{"", "t1"}}}}));
  const std::string before = fileText();
  EXPECT_EQ(run({"config", "credential-helper", "docker-credential-pass"}), kExitFailure);
  // The message names the helper in use, not the one asked for, since that is where the tokens
  // have to be fetched from.
  EXPECT_EQ(output, "Credential helper " + text::Quoted(FakeKeychain::program()) +
                        " keeps the tokens; move them back first with 'korvanta config "
                        "credential-helper none'\n");
  EXPECT_EQ(fileText(), before);
}

// A relative path would name another file from another folder; a name stays a name.
TEST_F(TokensInHelper, ARelativePathIsKeptAbsolute) {
  TempDir folder("korvanta-helpers");
  std::filesystem::create_directory(folder / "bin");
  // A link under another name, so that the test can tell whether the stored path keeps the link or
  // follows it to the real program.
  std::filesystem::create_symlink(FakeKeychain::program(), folder / "bin" / "helper");
  const auto previous = std::filesystem::current_path();
  // The working directory belongs to the whole process. It is put back before anything is
  // asserted, so a failure cannot leave later tests in a folder that is about to be removed.
  std::filesystem::current_path(folder.path());
  const int status = run({"config", "credential-helper", "./bin/../bin/helper"});
  std::filesystem::current_path(previous);
  ASSERT_EQ(status, kExitSuccess) << output;
  // The "./" and "bin/.." parts are gone from the expected path, but the link's name stays:
  // ./bin/../bin/helper becomes the folder followed by bin/helper.
  const std::string absolute = (folder.path() / "bin" / "helper").string();
  EXPECT_EQ(output,
            "Using credential helper " + absolute + ": 0 tokens moved out of the config file\n");
  auto stored = parseConfig(fileText());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->CredentialHelper, absolute);
}

}  // namespace
}  // namespace cmd::client
