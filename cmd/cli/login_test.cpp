#include "cmd/cli/login.h"

#include <gtest/gtest.h>

#include "cmd/cli/base64url.h"
#include "cmd/cli/test_server.h"
#include "cmd/cli/test_support.h"
#include "pkg/cli/records.h"

namespace cmd::cli {
namespace {

using testing::FakeRun;
using testing::TempDir;
using testing::TestServer;

constexpr const char* kTryAgain =
    "Enter a new token and try again or configure a new endpoint using the [--endpoint] flag";

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::useUtc();
    config.DefaultEndpoint = "https://default.example";
    config.Endpoints[endpoint()] = Endpoint{"previous-token", "then"};
    testing::writeFile(path(), configText(config));
  }
  std::string endpoint() const { return server.url(); }
  std::string path() const { return home / ".korvantarc"; }
  std::string header() const {
    return "Login to endpoint: " + endpoint() + "\n\nVisit '" + endpoint() +
           "/workspace/cli' to retrieve a new token\n\nEnter token: ";
  }
  bool runLogin(FakeRun& run) {
    Context context = run.context();
    return login(context, endpoint(), config, path());
  }

  TestServer server;
  TempDir home;
  ConfigFile config;
};

TEST_F(LoginTest, StoresTheIssuedTokenOnceWhoamiNamesTheUser) {
  server.reply(201, R"({"token":"issued-token"})");
  server.reply(200,
               ::cli::EncodeResponse(
                   {std::nullopt, std::nullopt, encodeBase64URL("alice (workspace acme)"), {}}));
  FakeRun run(home.path(), "pasted-token\n");
  EXPECT_TRUE(runLogin(run));
  EXPECT_EQ(run.out.str(),
            header() + "\nLogin successful. Logged in as:\nalice (workspace acme)\n");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/v1/cli/login");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].header("Content-Length"), "0");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer pasted-token");
  EXPECT_EQ(requests[1].path, "/api/v1/cli");
  EXPECT_EQ(requests[1].body, R"({"version":"1.0","args":["whoami"]})");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer issued-token");

  auto saved = parseConfig(testing::readFile(path()).value_or(""));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->DefaultEndpoint, "https://default.example");
  EXPECT_EQ(saved->Endpoints[endpoint()], (Endpoint{"issued-token", testing::kFixedTimeText}));
}

TEST_F(LoginTest, StoresNothingWhenTheServiceRefuses) {
  struct Case {
    testing::ScriptedReply loginReply;
    std::string whoamiBody;  // empty when whoami is not reached
    std::string printed;
  };
  const std::string tryAgain = kTryAgain;
  const Case cases[] = {
      // Only 201 counts, even with a token in the reply.
      {{200, R"({"error":{"message":"token expired"},"token":"t"})"},
       "",
       "Login failed (token expired). " + tryAgain + ".\n"},
      {{401, "{}"}, "", "Login failed (HTTP 401 Unauthorized). " + tryAgain + ".\n"},
      {{201, "<html>login</html>"}, "", "Login failed (failed to parse response).\n"},
      {{201, R"({"token":"t"})"},
       R"({"error":{"message":"token revoked"}})",
       "Login failed (token revoked). " + tryAgain},
      {{201, R"({"token":"t"})"},
       "{}",
       "Login failed (the service returned no identity). " + tryAgain},
      {{201, R"({"token":"t"})"},
       R"({"output":"YWxpY2U"})",
       "illegal base64 data at input byte 7\n"},
      // An empty or missing token is no login: nothing is sent with it, nothing stored.
      {{201, R"({"token":""})"},
       "",
       "Login failed (the service returned no token). " + tryAgain + ".\n"},
      {{201, "{}"}, "", "Login failed (the service returned no token). " + tryAgain + ".\n"},
  };
  const auto before = testing::readFile(path());
  for (const auto& testCase : cases) {
    TestServer service;
    service.reply(testCase.loginReply);
    if (!testCase.whoamiBody.empty()) service.reply(200, testCase.whoamiBody);
    FakeRun run(home.path(), "pasted\n");
    Context context = run.context();
    EXPECT_FALSE(login(context, service.url(), config, path()));
    const std::string out = run.out.str();
    EXPECT_TRUE(out.ends_with("\nEnter token: \n" + testCase.printed)) << out;
    EXPECT_EQ(service.requests().size(), testCase.whoamiBody.empty() ? 1u : 2u);
    EXPECT_EQ(testing::readFile(path()), before) << testCase.printed;
  }
}

TEST_F(LoginTest, AsksAgainAfterAFailedReadAndStopsAtTheEndOfInput) {
  FakeRun run(home.path(), "\n  two words\n");
  EXPECT_FALSE(runLogin(run));
  EXPECT_EQ(run.out.str(), header() +
                               "Invalid token.\n\nEnter token: Invalid token.\n\n"
                               "Enter token: \nNo token entered.\n");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(LoginTest, ReadsTheTokenWithoutEchoOnATerminal) {
  server.reply(401, R"({"error":{"message":"unknown token"}})");
  FakeRun run(home.path(), "from-the-stream\n");
  Context context = run.context();
  context.inputIsTerminal = true;
  context.readLineWithoutEcho = [] { return std::optional<std::string>(" typed-secret "); };
  EXPECT_FALSE(login(context, endpoint(), config, path()));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer typed-secret");
  EXPECT_EQ(run.out.str().find("typed-secret"), std::string::npos);
}

TEST_F(LoginTest, ReportsATransportFailure) {
  FakeRun run(home.path(), "pasted\n");
  Context context = run.context();
  EXPECT_FALSE(login(context, "svc.example", config, path()));
  EXPECT_TRUE(run.out.str().ends_with(
      "\nPost \"svc.example/api/v1/cli/login\": missing protocol scheme (the URL must start with "
      "http:// or https://)\n"))
      << run.out.str();
}

}  // namespace
}  // namespace cmd::cli
