/*
 * Runs exchange and help against a scripted service and compares what they print and send, byte
 * for byte. Each test queues replies or a failure on the transport of a FakeRun, whose second
 * argument is the standard input, makes a context from it and calls the function. The replies are
 * used up in the order they were queued, one for each request, so the order of the reply calls is
 * the script of the conversation. Afterwards run.out holds the printed text and requests() the
 * requests that reached the transport.
 */
#include "cmd/cli/exchange.h"

#include <gtest/gtest.h>

#include "pkg/cli/base64url.h"
#include "pkg/cli/records.h"
#include "tests/support/client_run.h"

namespace cmd::client {
namespace {

using ::cli::EncodeBase64URL;
using test_support::FakeRun;

// Without a trailing "/", since the service paths are appended directly and begin with one.
const std::string kEndpoint = "https://svc.example";

// Encodes a response as the body of a reply. The braces in the tests fill its members in order:
// error, upgrade notice, encoded output, prompts.
std::string reply(const ::cli::CliResponse& response) { return ::cli::EncodeResponse(response); }

TEST(Exchange, AnEmptyReplyPrintsNothingAndTheFirstRequestHasNoAnswers) {
  FakeRun run("");
  run.transport.reply(200, "{}");
  Context context = run.context();
  // Options such as "--force" and "-e" belong to the service's command and must arrive unchanged
  // and in order.
  EXPECT_EQ(exchange(context, kEndpoint, "tok", {"registry", "list", "--force", "-e", "x"}),
            kExitSuccess);
  EXPECT_EQ(run.out.str(), "");
  auto requests = run.transport.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].url, kEndpoint + "/api/v1/cli");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  // While there are no answers, the "answers" member is left out of the body altogether.
  EXPECT_EQ(requests[0].body, R"({"version":"1.0","args":["registry","list","--force","-e","x"]})");
}

// The service's own texts (output, questions, notices and errors) are printed as it sent them,
// whatever their bytes: an output may be a file's content.
TEST(Exchange, WhatTheServiceSaysIsPrintedAsItWasSent) {
  FakeRun run("", "x\n");
  // The literal is split after \x82 because a hex escape takes in all hex digits that follow it,
  // and the "ea" of "eated" would become part of it.
  run.transport.reply(200, reply({std::nullopt,
                                  std::nullopt,
                                  EncodeBase64URL("C\x82"
                                                  "eated"),
                                  {{"k", "Na\x1b[1mme?"}}}));
  run.transport.reply(200, reply({std::nullopt,
                                  ::cli::CliUpgrade{"2.0", "https://new.example"},
                                  EncodeBase64URL("\xf0\x9f\x98\x80 ok\x01\xfe"),
                                  {}}));
  // The first two replies serve "registry create", whose question is answered by the line "x";
  // this third one is for "whoami".
  run.transport.reply(200, reply({::cli::CliError{"bad \x1b[2J"}, std::nullopt, "", {}}));
  Context context = run.context();
  EXPECT_EQ(exchange(context, kEndpoint, "tok", {"registry", "create"}), kExitSuccess);
  EXPECT_EQ(exchange(context, kEndpoint, "tok", {"whoami"}), kExitFailure);
  EXPECT_EQ(run.out.str(), "C\x82"
                           "eated\nNa\x1b[1mme? \xf0\x9f\x98\x80 ok\x01\xfe\n"
                           "\nNew cli version (2.0) available at https://new.example\n"
                           "Error:  bad \x1b[2J\n");
}

TEST(Exchange, AsksEveryPromptAndResendsAllAnswersUntilNoneIsLeft) {
  FakeRun run("", "maven\n  libs extra words\n\n");
  // This notice must not be printed, because the reply still has prompts and so is not the last
  // one.
  run.transport.reply(200, reply({std::nullopt,
                                  ::cli::CliUpgrade{"9.9", "https://old"},
                                  EncodeBase64URL("Creating a registry"),
                                  {{"name", "Name?"}, {"kind", "Kind?"}}}));
  run.transport.reply(200, reply({std::nullopt, std::nullopt, "", {{"name", "Name again?"}}}));
  run.transport.reply(
      200,
      reply(
          {std::nullopt, ::cli::CliUpgrade{"2.0", "https://new"}, EncodeBase64URL("Created"), {}}));
  // The first line answers "kind" (asked first, in key order), the second holds two words and
  // gives its first, the third is empty and is sent as an empty answer.
  Context context = run.context();
  EXPECT_EQ(exchange(context, kEndpoint, "tok", {"registry", "create"}), kExitSuccess);
  // The questions and "Created" share a line because the user's line breaks belong to the input
  // and are not part of the captured output. The second reply has an empty output, which adds no
  // line of its own.
  EXPECT_EQ(run.out.str(),
            "Creating a registry\nKind? Name? Name again? Created\n"
            "\nNew cli version (2.0) available at https://new\n");
  auto requests = run.transport.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(
      requests[1].body,
      R"({"version":"1.0","args":["registry","create"],"answers":{"kind":"maven","name":"libs"}})");
  // The request is kept between rounds: "kind" is sent again although it was asked once, and the
  // new empty answer for "name" replaces "libs".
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
        EncodeBase64URL("partial"),
        {{"k", "ask?"}}},
       "partial\nError:  no such registry\n"},
  };
  for (const auto& testCase : cases) {
    // The input holds a line that could answer the prompt, so if the error did not end the
    // exchange, a second request would go out and the count below would show it.
    FakeRun run("", "answer\n");
    run.transport.reply(testCase.status, reply(testCase.response));
    Context context = run.context();
    EXPECT_EQ(exchange(context, kEndpoint, "tok", {"registry", "delete"}), kExitFailure);
    EXPECT_EQ(run.out.str(), testCase.printed);
    EXPECT_EQ(run.transport.requests().size(), 1u);
  }
}

TEST(Exchange, PrintsOnlyTheFailureOfAReplyItCannotUse) {
  struct Case {
    std::string body;
    std::string printed;
  };
  // In the first case "+" at offset 2 is not in the URL-safe alphabet, and the error message
  // beside it stays unprinted because the output is decoded before the error is looked at. The
  // second has three characters and no padding, so it fails at offset 3. The third is not JSON at
  // all.
  const Case cases[] = {
      {R"({"output":"ab+d","error":{"message":"hidden"}})",
       "illegal base64 data at input byte 2\n"},
      {R"({"output":"aGk"})", "illegal base64 data at input byte 3\n"},
      {"<html>Service Unavailable</html>", ""},
  };
  for (const auto& testCase : cases) {
    FakeRun run("");
    run.transport.reply(200, testCase.body);
    Context context = run.context();
    EXPECT_EQ(exchange(context, kEndpoint, "tok", {"whoami"}), kExitFailure);
    // An empty expected text marks the case compared by its beginning only; what follows the
    // prefix is the parser's own wording, which this test does not fix.
    if (testCase.printed.empty()) {
      EXPECT_TRUE(run.out.str().starts_with("Post \"" + kEndpoint +
                                            "/api/v1/cli\": invalid reply (HTTP 200): "))
          << run.out.str();
    } else {
      EXPECT_EQ(run.out.str(), testCase.printed);
    }
  }
}

// The end of the input answers once, with an empty answer, so a closed input takes the
// service's defaults; the same question asked again then ends the command.
TEST(Exchange, EndOfInputAnswersEmptyOnceThenEndsTheCommand) {
  // Used for the first and the third reply, so the same key comes back after a different one. That
  // shows the end of the input is remembered by key: "kind" still gets its empty answer in
  // between, and only the repeated "name" ends the command.
  const std::string namePrompt = reply({std::nullopt, std::nullopt, "", {{"name", "Name?"}}});
  FakeRun run("");
  run.transport.reply(200, namePrompt);
  run.transport.reply(200, reply({std::nullopt, std::nullopt, "", {{"kind", "Kind?"}}}));
  run.transport.reply(200, namePrompt);
  Context context = run.context();
  EXPECT_EQ(exchange(context, kEndpoint, "tok", {"registry", "create"}), kExitFailure);
  // The repeated question is printed before the command gives up, which is why "Name? " stands
  // there a second time with the failure on the next line.
  EXPECT_EQ(run.out.str(), "Name? Kind? Name? \nNo answer entered.\n");
  auto requests = run.transport.requests();
  // Three requests for three replies: giving up on the repeated question sends nothing more.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].body,
            R"({"version":"1.0","args":["registry","create"],"answers":{"name":""}})");
  EXPECT_EQ(requests[2].body,
            R"({"version":"1.0","args":["registry","create"],"answers":{"kind":"","name":""}})");

  // The same closed input with a service that accepts the empty answer: the command succeeds, so
  // the end of the input is not a failure in itself.
  FakeRun closed("");
  closed.transport.reply(200, namePrompt);
  closed.transport.reply(200, reply({std::nullopt, std::nullopt, EncodeBase64URL("created"), {}}));
  Context closedContext = closed.context();
  EXPECT_EQ(exchange(closedContext, kEndpoint, "tok", {"registry", "create"}), kExitSuccess);
  EXPECT_EQ(closed.out.str(), "Name? created\n");
}

TEST(Exchange, PrintsALargeOutputWhole) {
  // 50 MiB of output made of one 96-byte line, so its encoding is one 128-byte block repeated.
  const std::string line = std::string(95, 'x') + "\n";
  // 96 is a multiple of 3, so the block is 96 / 3 * 4 = 128 characters without padding, and
  // repeated blocks form one valid encoding. With a line length that needs padding, the "=" would
  // land in the middle of the text.
  const std::string block = EncodeBase64URL(line);
  // 52,428,800 / 96 rounds down to 546,133 lines, which is 52,428,768 bytes decoded and 69,905,024
  // encoded.
  constexpr size_t kLines = (50u << 20) / 96;
  std::string body = R"({"output":")";
  // The 16 extra bytes cover the 13 characters of JSON around the blocks, so the string does not
  // have to grow while it is filled.
  body.reserve(kLines * block.size() + 16);
  for (size_t index = 0; index < kLines; ++index) body += block;
  body += R"("})";
  FakeRun run("");
  run.transport.reply(200, std::move(body));
  Context context = run.context();
  EXPECT_EQ(exchange(context, kEndpoint, "tok", {"logs"}), kExitSuccess);
  const std::string out = run.out.str();
  // The 1 is the line break exchange adds after an output, even when the output already ends with
  // one.
  EXPECT_EQ(out.size(), kLines * line.size() + 1);
  // The size alone would not show a damaged end, so the last two lines and the added line break,
  // 193 bytes, are compared as well.
  EXPECT_EQ(out.substr(out.size() - 2 * line.size() - 1), line + line + "\n");
}

TEST(Help, AsksTheHelpPathWithoutTokenAndPrintsTheOutput) {
  // The second case differs from exchange: help adds its line break even to an empty output, where
  // exchange prints nothing.
  const std::pair<std::string, std::string> cases[] = {
      {"Commands:\n  whoami", "Commands:\n  whoami\n"}, {"", "\n"}};
  for (const auto& [text, printed] : cases) {
    FakeRun run("");
    run.transport.reply(
        200,
        reply(
            {::cli::CliError{"unused"}, std::nullopt, EncodeBase64URL(text), {{"k", "unused?"}}}));
    Context context = run.context();
    EXPECT_EQ(help(context, kEndpoint), kExitSuccess);
    EXPECT_EQ(run.out.str(), printed);
    auto requests = run.transport.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, kEndpoint + "/api/v1/cli/help");
    EXPECT_EQ(requests[0].body, R"({"version":"1.0","args":["help"]})");
    // An empty bearer token.
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer ");
  }
}

TEST(Help, ReportsATransportFailure) {
  FakeRun run("");
  Context context = run.context();
  // The scheme is refused before the transport is reached, so no reply is queued and the request
  // list stays empty.
  EXPECT_EQ(help(context, "ftp://svc.example"), kExitFailure);
  EXPECT_EQ(run.out.str(),
            "Post \"ftp://svc.example/api/v1/cli/help\": unsupported protocol scheme \"ftp\"\n");
  EXPECT_TRUE(run.transport.requests().empty());

  run.transport.fail("connect: cannot connect to svc.example:443 (Connection refused)");
  // Empties the captured text so that the next comparison sees the second failure alone; the
  // context goes on writing to the same stream.
  run.out.str("");
  EXPECT_EQ(help(context, kEndpoint), kExitFailure);
  EXPECT_EQ(run.out.str(),
            "Post \"https://svc.example/api/v1/cli/help\": connect: cannot connect to "
            "svc.example:443 (Connection refused)\n");
}

}  // namespace
}  // namespace cmd::client
