/*
 * Drives the service in process, without a socket: request bodies written as JSON text go straight
 * into its methods, and the replies are decoded with the pkg/cli records. Tests that run commands
 * first need a token, which takes two steps, a paste token from the service and then a login with
 * it. The options tests work on parseOptions alone and compare both the parsed values and the
 * whole error messages. Each test builds its own services, so none depends on another's state.
 */
#include "cmd/devservice/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pkg/cli/base64url.h"
#include "pkg/cli/records.h"
#include "tests/support/files.h"

namespace cmd::devservice {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string repeat(std::string_view text, std::size_t count) {
  std::string result;
  for (std::size_t index = 0; index < count; ++index) result += text;
  return result;
}

// The message of a reply's error; empty when it has none.
std::string errorOf(const Reply& reply) {
  auto response = ::cli::DecodeResponse(reply.body);
  // A body that does not decode gives the empty text too, so the caller has to check the status as
  // well.
  if (!response || !response->Error) return "";
  return response->Error->Message;
}

TEST(ServiceTest, RequestsNestedTooDeepAreRefusedBeforeParsing) {
  Service service(Options{});
  // The command calls need a token and the help calls do not; one login serves all the cases
  // below.
  const std::string paste = service.newPasteToken();
  const auto login = ::cli::DecodeLoginReply(service.login(paste).body);
  ASSERT_TRUE(login.has_value());
  const std::string token = login->Token;

  const std::string tooDeep = "nested deeper than 64 levels";
  // The status alone cannot tell the cases apart: 64 brackets are within the limit yet get 400 for
  // another reason, so nestingError says which refusal is expected. Objects and arrays count
  // together, so 33 repeats of an object holding an array make 66 levels. In the string case, the
  // 100 brackets would pass the limit if the escaped quote were taken for the end of the string.
  const struct {
    const char* name;
    std::string body;
    int status;
    bool nestingError;
  } cases[] = {
      {"a request", R"({"version":"1.0","args":["whoami"]})", 200, false},
      // Brackets in strings, and an escaped quote that does not end one, are text.
      {"brackets in a string",
       R"({"version":"1.0","args":["whoami","\"{)" + repeat("[", 100) + R"("]})", 200, false},
      {"64 levels", repeat("[", 64) + repeat("]", 64), 400, false},
      {"65 levels", repeat("[", 65) + repeat("]", 65), 400, true},
      {"objects and arrays", repeat(R"({"a":[)", 33) + repeat("]}", 33), 400, true},
      {"a megabyte of brackets", std::string(1 << 20, '['), 400, true},
  };
  for (const auto& c : cases) {
    // Both entry points get the same body, so the limit has to hold with and without a token.
    for (const Reply& reply : {service.help(c.body), service.command(token, c.body)}) {
      EXPECT_EQ(reply.status, c.status) << c.name;
      if (c.nestingError) {
        EXPECT_EQ(errorOf(reply), "invalid request: " + tooDeep) << c.name;
      } else {
        EXPECT_THAT(errorOf(reply), Not(HasSubstr("nested"))) << c.name;
      }
    }
  }
}

// The help lists every local command of the client, each form of `config` included.
TEST(ServiceTest, HelpNamesEveryCommandOfTheClient) {
  Service service(Options{});
  const auto response =
      ::cli::DecodeResponse(service.help(R"({"version":"1.0","args":["help"]})").body);
  ASSERT_TRUE(response.has_value());
  // Output travels as base64url, so the help text has to be decoded before it can be searched.
  const auto text = ::cli::DecodeBase64URL(response->Output);
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  // The space after config keeps configure from matching in its place, and the quoted forms have
  // to appear with their quotes.
  for (const char* command :
       {"configure", "login", "config ", "'config use URL'", "'config remove URL'",
        "'config credential-helper [PROGRAM|none]'", "curl"}) {
    EXPECT_THAT(*text, HasSubstr(command));
  }
}

// A token issued by the service, as login hands it out.
std::string issuedToken(Service& service) {
  // Each call spends a fresh paste token. A login reply that does not decode gives an empty token
  // and no failure here, so it shows up in the calling test.
  const auto login = ::cli::DecodeLoginReply(service.login(service.newPasteToken()).body);
  return login ? login->Token : "";
}

// The request's texts come back escaped, so a message or question stays one printable line.
TEST(ServiceTest, RequestTextsInMessagesAreEscaped) {
  Service service(Options{});
  const std::string token = issuedToken(service);
  const struct {
    std::string body;
    std::string shown;
  } cases[] = {
      {R"({"version":"1.0","args":["a\u001b[2Jb"]})", "unknown command 'a\\x1b[2Jb'"},
      {R"({"version":"1\n0","args":["whoami"]})", "unsupported request version \"1\\x0a0\""},
      {R"({"version":"1.0","args":["registry","create","x\ty","npm\u0007"]})", "'x\\x09y'"},
      {R"({"version":"1.0","args":["registry","create","ok","npm\u0007"]})", "'npm\\x07'"},
  };
  for (const auto& c : cases) {
    const Reply reply = service.command(token, c.body);
    const auto response = ::cli::DecodeResponse(reply.body);
    ASSERT_TRUE(response.has_value()) << c.body;
    // The request's text may come back in the error or in a prompt's question, so both are
    // gathered and searched as one.
    std::string texts = response->Error ? response->Error->Message : "";
    for (const auto& [key, question] : response->Prompts) texts += question;
    EXPECT_THAT(texts, HasSubstr(c.shown)) << c.body;
  }
}

TEST(ServiceTest, IssuedTokensAreKeptInTheStateDirectory) {
  test_support::TempDir folder;
  Options options;
  options.stateDirectory = (folder / "state").string();
  const std::string whoami = R"({"version":"1.0","args":["whoami"]})";

  Service first(options);
  ASSERT_TRUE(first.loadState().has_value());  // a folder made on the way, with no file yet
  const std::string token = issuedToken(first);
  ASSERT_FALSE(token.empty());

  // The first service is still alive and was never told to save, so issuing the token must have
  // written it. The directory is all that the two services share.
  Service second(options);
  ASSERT_TRUE(second.loadState().has_value());
  EXPECT_EQ(second.command(token, whoami).status, 200);
  EXPECT_EQ(second.command(token + "x", whoami).status, 401);

  // A file that cannot be read stops the start, rather than losing the tokens at the next save.
  std::filesystem::remove(folder / "state" / "tokens");
  // A directory under the file's name makes the read fail although the path exists, unlike the
  // missing file that the first service accepts.
  std::filesystem::create_directory(folder / "state" / "tokens");
  Service third(options);
  const auto loaded = third.loadState();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_THAT(loaded.error(), HasSubstr("state/tokens"));
}

TEST(ParseOptionsTest, Options) {
  // The first case shows the defaults that apply without options. Port 0 is accepted, and an IPv6
  // host loses its brackets.
  const struct {
    std::vector<std::string> args;
    std::string host;
    int port;
    std::string latestVersion;
  } cases[] = {
      {{}, "127.0.0.1", 8484, ""},
      {{"--listen", "0.0.0.0:0"}, "0.0.0.0", 0, ""},
      {{"--listen", "[::1]:9000", "--latest-version", "2.0.0"}, "::1", 9000, "2.0.0"},
      // The last of a repeated option wins.
      {{"--listen", "a:1", "--listen", "b:2"}, "b", 2, ""},
  };
  for (const auto& c : cases) {
    const auto options = parseOptions(c.args);
    ASSERT_TRUE(options.has_value()) << options.error();
    EXPECT_EQ(options->host, c.host);
    EXPECT_EQ(options->port, c.port);
    EXPECT_EQ(options->latestVersion, c.latestVersion);
    EXPECT_FALSE(options->help);
  }

  // The certificate and the key are given together, as either one alone is an error.
  const auto all = parseOptions(
      std::vector<std::string>{"--tls-cert", "c.pem", "--tls-key", "k.pem", "--state", "dir"});
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->tlsCert, "c.pem");
  EXPECT_EQ(all->tlsKey, "k.pem");
  EXPECT_EQ(all->stateDirectory, "dir");

  for (const char* help : {"--help", "-h"}) {
    // Help is a flag in the result and not an error, so the caller still gets a value.
    const auto options = parseOptions(std::vector<std::string>{"--listen", "a:1", help});
    ASSERT_TRUE(options.has_value()) << help;
    EXPECT_TRUE(options->help) << help;
  }
}

TEST(ParseOptionsTest, Errors) {
  // --listen is not taken as the value of --state, so that case counts as a missing value. 65535
  // is the largest port, which makes 65536 the first one refused, and 80x shows that digits
  // followed by other text are not a port.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"serve"}, "unknown option serve"},
      {{"--listen", "a:1", "extra"}, "unknown option extra"},
      {{"--listen"}, "missing value for --listen"},
      {{"--state", "--listen", "a:1"}, "missing value for --state"},
      {{"--listen", "8484"}, "--listen wants HOST:PORT, not 8484"},
      {{"--listen", ":8484"}, "--listen wants HOST:PORT, not :8484"},
      {{"--listen", "host:65536"}, "--listen wants HOST:PORT, not host:65536"},
      {{"--listen", "host:80x"}, "--listen wants HOST:PORT, not host:80x"},
      {{"--tls-cert", "c.pem"}, "--tls-cert and --tls-key go together"},
      {{"--tls-key", "k.pem"}, "--tls-cert and --tls-key go together"},
      // What the command line gave is shown escaped, so the message stays one printable line.
      {{"-x\x1b[2J\n"}, "unknown option -x\\x1b[2J\\x0a"},
      {{"--listen", "h\xff:1x"}, "--listen wants HOST:PORT, not h\\xff:1x"},
  };
  for (const auto& c : cases) {
    const auto options = parseOptions(c.args);
    ASSERT_FALSE(options.has_value()) << c.error;
    EXPECT_EQ(options.error(), c.error);
  }
}

}  // namespace
}  // namespace cmd::devservice
