#include "cmd/cli/exchange.h"

#include <gtest/gtest.h>

#include "cmd/cli/base64url.h"
#include "cmd/cli/test_server.h"
#include "cmd/cli/test_support.h"
#include "pkg/cli/records.h"

namespace cmd::cli {
namespace {

using testing::FakeRun;
using testing::TestServer;

std::string reply(const ::cli::CliResponse& response) { return ::cli::EncodeResponse(response); }

TEST(Exchange, AnEmptyReplyPrintsNothingAndTheFirstRequestHasNoAnswers) {
  TestServer server;
  server.reply(200, "{}");
  FakeRun run("");
  Context context = run.context();
  EXPECT_TRUE(exchange(context, server.url(), "tok", {"registry", "list", "--force", "-e", "x"}));
  EXPECT_EQ(run.out.str(), "");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/v1/cli");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].body, R"({"version":"1.0","args":["registry","list","--force","-e","x"]})");
}

TEST(Exchange, AsksEveryPromptAndResendsAllAnswersUntilNoneIsLeft) {
  TestServer server;
  server.reply(200, reply({std::nullopt,
                           ::cli::CliUpgrade{"9.9", "https://old"},
                           encodeBase64URL("Creating a registry"),
                           {{"name", "Name?"}, {"kind", "Kind?"}}}));
  server.reply(200, reply({std::nullopt, std::nullopt, "", {{"name", "Name again?"}}}));
  server.reply(
      200,
      reply(
          {std::nullopt, ::cli::CliUpgrade{"2.0", "https://new"}, encodeBase64URL("Created"), {}}));
  // The first line answers "kind" (asked first, in key order), the second holds two words and
  // gives its first, the third is empty and is sent as an empty answer.
  FakeRun run("", "maven\n  libs extra words\n\n");
  Context context = run.context();
  EXPECT_TRUE(exchange(context, server.url(), "tok", {"registry", "create"}));
  EXPECT_EQ(run.out.str(),
            "Creating a registry\nKind? Name? Name again? Created\n"
            "\nNew cli version (2.0) available at https://new\n");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(
      requests[1].body,
      R"({"version":"1.0","args":["registry","create"],"answers":{"kind":"maven","name":"libs"}})");
  EXPECT_EQ(
      requests[2].body,
      R"({"version":"1.0","args":["registry","create"],"answers":{"kind":"maven","name":""}})");
}

TEST(Exchange, EndsOnAReplyError) {
  struct Case {
    int status;
    ::cli::CliResponse response;
    std::string printed;
  };
  const Case cases[] = {
      {500, {::cli::CliError{"boom"}, std::nullopt, "", {}}, "Error:  boom\n"},
      // The output comes first; prompts and notice of an error reply are not used.
      {200,
       {::cli::CliError{"no such registry"},
        ::cli::CliUpgrade{"2.0", "u"},
        encodeBase64URL("partial"),
        {{"k", "ask?"}}},
       "partial\nError:  no such registry\n"},
  };
  for (const auto& testCase : cases) {
    TestServer server;
    server.reply(testCase.status, reply(testCase.response));
    FakeRun run("", "answer\n");
    Context context = run.context();
    EXPECT_FALSE(exchange(context, server.url(), "tok", {"registry", "delete"}));
    EXPECT_EQ(run.out.str(), testCase.printed);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(Exchange, PrintsOnlyTheFailureOfAReplyItCannotUse) {
  struct Case {
    std::string body;
    std::string printed;
  };
  const Case cases[] = {
      {R"({"output":"ab+d","error":{"message":"hidden"}})",
       "illegal base64 data at input byte 2\n"},
      {R"({"output":"aGk"})", "illegal base64 data at input byte 3\n"},
      {"<html>Service Unavailable</html>", ""},
  };
  for (const auto& testCase : cases) {
    TestServer server;
    server.reply(200, testCase.body);
    FakeRun run("");
    Context context = run.context();
    EXPECT_FALSE(exchange(context, server.url(), "tok", {"whoami"}));
    if (testCase.printed.empty()) {
      EXPECT_TRUE(run.out.str().starts_with("Post \"" + server.url() +
                                            "/api/v1/cli\": invalid "
                                            "reply (HTTP 200): "))
          << run.out.str();
    } else {
      EXPECT_EQ(run.out.str(), testCase.printed);
    }
  }
}

// The end of the input answers once, with an empty answer, so a closed input takes the
// service's defaults; the same question asked again then ends the command.
TEST(Exchange, EndOfInputAnswersEmptyOnceThenEndsTheCommand) {
  const std::string namePrompt = reply({std::nullopt, std::nullopt, "", {{"name", "Name?"}}});
  TestServer server;
  server.reply(200, namePrompt);
  server.reply(200, reply({std::nullopt, std::nullopt, "", {{"kind", "Kind?"}}}));
  server.reply(200, namePrompt);
  FakeRun run("");
  Context context = run.context();
  EXPECT_FALSE(exchange(context, server.url(), "tok", {"registry", "create"}));
  EXPECT_EQ(run.out.str(), "Name? Kind? Name? \nNo answer entered.\n");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].body,
            R"({"version":"1.0","args":["registry","create"],"answers":{"name":""}})");
  EXPECT_EQ(requests[2].body,
            R"({"version":"1.0","args":["registry","create"],"answers":{"kind":"","name":""}})");

  TestServer accepting;
  accepting.reply(200, namePrompt);
  accepting.reply(200, reply({std::nullopt, std::nullopt, encodeBase64URL("created"), {}}));
  FakeRun closed("");
  Context closedContext = closed.context();
  EXPECT_TRUE(exchange(closedContext, accepting.url(), "tok", {"registry", "create"}));
  EXPECT_EQ(closed.out.str(), "Name? created\n");
}

TEST(Exchange, PrintsALargeOutputWhole) {
  // 50 MiB of output made of one 96-byte line, so its encoding is one 128-byte block repeated.
  const std::string line = std::string(95, 'x') + "\n";
  const std::string block = encodeBase64URL(line);
  constexpr size_t kLines = (50u << 20) / 96;
  std::string body = R"({"output":")";
  body.reserve(kLines * block.size() + 16);
  for (size_t index = 0; index < kLines; ++index) body += block;
  body += R"("})";
  TestServer server;
  server.reply({200, std::move(body), {}, "application/octet-stream"});
  FakeRun run("");
  Context context = run.context();
  EXPECT_TRUE(exchange(context, server.url(), "tok", {"logs"}));
  const std::string out = run.out.str();
  EXPECT_EQ(out.size(), kLines * line.size() + 1);
  EXPECT_EQ(out.substr(out.size() - 2 * line.size() - 1), line + line + "\n");
}

TEST(Help, AsksTheHelpPathWithoutTokenAndPrintsTheOutput) {
  const std::pair<std::string, std::string> cases[] = {
      {"Commands:\n  whoami", "Commands:\n  whoami\n"}, {"", "\n"}};
  for (const auto& [text, printed] : cases) {
    TestServer server;
    server.reply(
        200,
        reply(
            {::cli::CliError{"unused"}, std::nullopt, encodeBase64URL(text), {{"k", "unused?"}}}));
    FakeRun run("");
    Context context = run.context();
    EXPECT_TRUE(help(context, server.url()));
    EXPECT_EQ(run.out.str(), printed);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/v1/cli/help");
    EXPECT_EQ(requests[0].body, R"({"version":"1.0","args":["help"]})");
    // An empty bearer token; the server trims the blank after the word.
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer");
  }
}

TEST(Help, ReportsATransportFailure) {
  FakeRun run("");
  Context context = run.context();
  EXPECT_FALSE(help(context, "ftp://svc.example"));
  EXPECT_EQ(run.out.str(),
            "Post \"ftp://svc.example/api/v1/cli/help\": unsupported protocol scheme \"ftp\"\n");
}

}  // namespace
}  // namespace cmd::cli
