/*
 * Runs login against a scripted transport and checks what it leaves behind: the printed text, the
 * requests sent and the config file. A test gives FakeRun the typed input and queues replies in
 * the order login uses them, first the token exchange, then whoami. The fixture starts from a
 * config that already holds an entry for the endpoint, so a success must replace it and a refusal
 * must leave it alone.
 */
#include "cmd/cli/login.h"

#include <gtest/gtest.h>

#include "pkg/cli/base64url.h"
#include "pkg/cli/records.h"
#include "tests/support/client_run.h"

namespace cmd::client {
namespace {

using test_support::FakeRun;
using test_support::TempDir;

// Has no closing period: failures of the token exchange add a period and a newline, while failures
// reported by whoami end right after this text.
constexpr const char* kTryAgain =
    "Enter a new token and try again or configure a new endpoint using the [--endpoint] flag";

class LoginTest : public ::testing::Test {
 protected:
  // Memory and disk start out equal, with an old token under the endpoint the tests log in to and
  // a different default endpoint. Without that old entry, a login that wrongly wrote nothing and
  // one that wrongly overwrote could not be told apart.
  void SetUp() override {
    test_support::useUtc();
    config.DefaultEndpoint = "https://default.example";
    config.Endpoints[endpoint()] = Endpoint{"previous-token", "then"};
    test_support::writeFile(path(), configText(config));
  }
  std::string endpoint() const { return "https://svc.example"; }
  std::string path() const { return home / ".korvantarc"; }
  // Ends at the prompt without a newline. Login prints one itself once it has a token or the input
  // ends, but not after an invalid line, so tests append it where it is due.
  std::string header() const {
    return "Login to endpoint: " + endpoint() + "\n\nVisit '" + endpoint() +
           "/workspace/cli' to retrieve a new token\n\nEnter token: ";
  }
  bool runLogin(FakeRun& run) {
    Context context = run.context();
    return login(context, endpoint(), config, path()) == kExitSuccess;
  }

  TempDir home;
  ConfigFile config;
};

TEST_F(LoginTest, StoresTheIssuedTokenOnceWhoamiNamesTheUser) {
  FakeRun run(home.path(), "pasted-token\n");
  // Replies are queued in the order of the calls: the exchange must answer 201, then whoami
  // answers 200 with the identity base64url encoded.
  run.transport.reply(201, R"({"token":"issued-token"})");
  run.transport.reply(
      200, ::cli::EncodeResponse(
               {std::nullopt, std::nullopt, ::cli::EncodeBase64URL("alice (workspace acme)"), {}}));
  EXPECT_TRUE(runLogin(run));
  EXPECT_EQ(run.out.str(),
            header() + "\nLogin successful. Logged in as:\nalice (workspace acme)\n");

  auto requests = run.transport.requests();
  // Asserts rather than expects, because the lines below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].url, endpoint() + "/api/v1/cli/login");
  // The pasted token travels in the Authorization header alone; the body stays empty.
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer pasted-token");
  EXPECT_EQ(requests[1].url, endpoint() + "/api/v1/cli");
  EXPECT_EQ(requests[1].body, R"({"version":"1.0","args":["whoami"]})");
  // Whoami carries the issued token, not the pasted one, so the token being proven is the one that
  // gets stored.
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer issued-token");

  auto saved = parseConfig(test_support::readFile(path()).value_or(""));
  ASSERT_TRUE(saved) << saved.error();
  // Logging in to another endpoint leaves the default as it was.
  EXPECT_EQ(saved->DefaultEndpoint, "https://default.example");
  EXPECT_EQ(saved->Endpoints[endpoint()], (Endpoint{"issued-token", test_support::kFixedTimeText}));
}

// The two texts are treated differently: the escape byte in the endpoint is printed as the four
// characters \x1b, while the byte 0xff in the identity comes out unchanged.
TEST_F(LoginTest, ShowsTheEndpointEscapedAndTheIdentityAsTheServiceSentIt) {
  FakeRun typed(home.path(), "pasted-token\n");
  Context context = typed.context();
  // Calls login directly because runLogin always uses the fixture's endpoint. Only the start of
  // the output matters here, so no reply is queued.
  EXPECT_EQ(login(context, "https://svc.example\x1b[2J", config, path()), kExitFailure);
  EXPECT_TRUE(
      typed.out.str().starts_with("Login to endpoint: https://svc.example\\x1b[2J\n\nVisit "
                                  "'https://svc.example\\x1b[2J/workspace/cli'"))
      << typed.out.str();

  FakeRun run(home.path(), "pasted-token\n");
  run.transport.reply(201, R"({"token":"issued-token"})");
  run.transport.reply(
      200,
      ::cli::EncodeResponse({std::nullopt, std::nullopt, ::cli::EncodeBase64URL("al\xffice"), {}}));
  EXPECT_TRUE(runLogin(run));
  EXPECT_EQ(run.out.str(), header() + "\nLogin successful. Logged in as:\nal\xffice\n");
}

TEST_F(LoginTest, StoresNothingWhenTheServiceRefuses) {
  struct Case {
    HttpReply loginReply;
    // A body of {} is not empty: whoami is then reached and answers without an identity.
    std::string whoamiBody;  // empty when whoami is not reached
    std::string printed;
  };
  const std::string tryAgain = kTryAgain;
  // The output value YWxpY2U is seven characters long, not a multiple of four, so decoding fails
  // at byte 7, where the text runs out. That error is printed without the login prefix or the
  // hint.
  const Case cases[] = {
      // Only 201 counts, even with a token in the reply.
      {{200, "OK", {}, R"({"error":{"message":"token expired"},"token":"t"})"},
       "",
       "Login failed (token expired). " + tryAgain + ".\n"},
      {{401, "Unauthorized", {}, "{}"},
       "",
       "Login failed (HTTP 401 Unauthorized). " + tryAgain + ".\n"},
      // The status text is the server's: shown escaped.
      {{403, "No\x1b]0;pwned\x07", {}, "{}"},
       "",
       "Login failed (HTTP 403 No\\x1b]0;pwned\\x07). " + tryAgain + ".\n"},
      {{201, "Created", {}, "<html>login</html>"},
       "",
       "Login failed (failed to parse response).\n"},
      {{201, "Created", {}, R"({"token":"t"})"},
       R"({"error":{"message":"token revoked"}})",
       "Login failed (token revoked). " + tryAgain},
      {{201, "Created", {}, R"({"token":"t"})"},
       "{}",
       "Login failed (the service returned no identity). " + tryAgain},
      {{201, "Created", {}, R"({"token":"t"})"},
       R"({"output":"YWxpY2U"})",
       "illegal base64 data at input byte 7\n"},
      // An empty or missing token is no login: nothing is sent with it, nothing stored.
      {{201, "Created", {}, R"({"token":""})"},
       "",
       "Login failed (the service returned no token). " + tryAgain + ".\n"},
      {{201, "Created", {}, "{}"},
       "",
       "Login failed (the service returned no token). " + tryAgain + ".\n"},
  };
  // Read once, before the loop, so a write made by one case also shows up in the cases after it.
  const auto before = test_support::readFile(path());
  for (const auto& testCase : cases) {
    FakeRun run(home.path(), "pasted\n");
    run.transport.reply(testCase.loginReply);
    // Whoami is answered with status 200 even when its body holds an error, so these failures come
    // from the body alone.
    if (!testCase.whoamiBody.empty()) run.transport.reply(200, testCase.whoamiBody);
    EXPECT_FALSE(runLogin(run));
    const std::string out = run.out.str();
    // Including the prompt in the expected ending proves that nothing is printed between it and
    // the failure line.
    EXPECT_TRUE(out.ends_with("\nEnter token: \n" + testCase.printed)) << out;
    EXPECT_EQ(run.transport.requests().size(), testCase.whoamiBody.empty() ? 1u : 2u);
    EXPECT_EQ(test_support::readFile(path()), before) << testCase.printed;
  }
}

// The input holds an empty line, a line with a space inside the token, and then nothing more. The
// first two each bring the prompt back; the end of input stops the loop with a failure.
TEST_F(LoginTest, AsksAgainAfterAFailedReadAndStopsAtTheEndOfInput) {
  FakeRun run(home.path(), "\n  two words\n");
  EXPECT_FALSE(runLogin(run));
  EXPECT_EQ(run.out.str(), header() +
                               "Invalid token.\n\nEnter token: Invalid token.\n\n"
                               "Enter token: \nNo token entered.\n");
  EXPECT_TRUE(run.transport.requests().empty());
}

TEST_F(LoginTest, ReadsTheTokenWithoutEchoOnATerminal) {
  // The stream holds a different token, so the Authorization header reveals which source was read.
  FakeRun run(home.path(), "from-the-stream\n");
  run.transport.reply(401, R"({"error":{"message":"unknown token"}})");
  Context context = run.context();
  context.inputIsTerminal = true;
  // The surrounding spaces must be trimmed before the token is sent.
  context.readLineWithoutEcho = [] { return std::optional<std::string>(" typed-secret "); };
  EXPECT_EQ(login(context, endpoint(), config, path()), kExitFailure);
  ASSERT_EQ(run.transport.requests().size(), 1u);
  EXPECT_EQ(run.transport.requests()[0].header("Authorization"), "Bearer typed-secret");
  EXPECT_EQ(run.out.str().find("typed-secret"), std::string::npos);
}

// The endpoint has no scheme, and the request path is simply appended to it, so the message shows
// svc.example/api/v1/cli/login.
TEST_F(LoginTest, ReportsATransportFailure) {
  FakeRun run(home.path(), "pasted\n");
  Context context = run.context();
  EXPECT_EQ(login(context, "svc.example", config, path()), kExitFailure);
  EXPECT_TRUE(run.out.str().ends_with(
      "\nPost \"svc.example/api/v1/cli/login\": missing protocol scheme (the URL must start with "
      "http:// or https://)\n"))
      << run.out.str();
}

}  // namespace
}  // namespace cmd::client
