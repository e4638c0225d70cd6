#include "cmd/cli/login.h"

#include "cmd/cli/credentials.h"
#include "cmd/cli/http.h"
#include "cmd/cli/input.h"
#include "pkg/cli/base64url.h"
#include "pkg/cli/service_paths.h"
#include "pkg/text/text.h"

namespace cmd::client {

namespace {

constexpr const char* kTryAgain =
    "). Enter a new token and try again or configure a new endpoint using the [--endpoint] flag";

// The token typed at the prompt; it is a secret, so a terminal does not show it.
WordRead readToken(Context& context) {
  if (context.inputIsTerminal && context.readLineWithoutEcho) {
    auto line = context.readLineWithoutEcho();
    if (!line) return {WordStatus::EndOfInput, ""};
    return wordOfLine(*line);
  }
  return readWord(context.in);
}

// The pasted token, asked for again after a line that is not one word; std::nullopt at the end
// of the input.
std::optional<std::string> askToken(Context& context) {
  for (;;) {
    context.out << "\nEnter token: " << std::flush;
    WordRead read = readToken(context);
    if (read.status == WordStatus::EndOfInput) return std::nullopt;
    if (read.status == WordStatus::Word) return std::move(read.word);
    context.out << "Invalid token.\n";
  }
}

// Names the reply's status when it carries no error record to quote.
std::string statusText(const HttpReply& reply) {
  std::string text = "HTTP " + std::to_string(reply.status);
  if (!reply.reason.empty()) {
    text += ' ';
    text += text::Escaped(reply.reason);
  }
  return text;
}

std::string loginFailed(const std::string& reason) {
  return "Login failed (" + reason + kTryAgain + ".";
}

// The token the service issues for the pasted one; only a 201 reply with a token issues one.
Attempt<std::string> tradeToken(const Context& context, const std::string& endpoint,
                                const std::string& pasted) {
  auto reply = postJSON(context, endpoint + ::cli::kLoginPath, pasted, "");
  if (!reply) return failureOf(reply.error());
  auto loginReply = ::cli::DecodeLoginReply(reply->body);
  if (!loginReply) return failureOf("Login failed (failed to parse response).");
  if (reply->status != 201) {
    return failureOf(
        loginFailed(loginReply->Error ? loginReply->Error->Message : statusText(*reply)));
  }
  if (loginReply->Token.empty()) {
    return failureOf(loginFailed("the service returned no token"));
  }
  return std::move(loginReply->Token);
}

// The reply to whoami sent with the issued token, its output decoded.
Attempt<::cli::CliResponse> whoami(const Context& context, const std::string& endpoint,
                                   const std::string& token) {
  const ::cli::CliRequest request{::cli::kRequestVersion, {"whoami"}, {}};
  auto identity = postWithJSON(context, endpoint + ::cli::kCommandPath, token, request);
  if (!identity) return identity;
  if (auto decoded = ::cli::DecodeBase64URLInPlace(identity->Output); !decoded) {
    return failureOf(decoded.error());
  }
  return identity;
}

void printLoggedIn(Context& context, const std::string& identity) {
  context.out << "Login successful. Logged in as:\n" << identity << '\n';
}

std::string notKept(const std::string& reason) {
  return "Login failed: the service accepted the token, but it could not be kept: " + reason;
}

}  // namespace

int login(Context& context, const std::string& endpoint, ConfigFile& config,
          const std::string& path) {
  // The endpoint as typed, shown escaped when it holds bytes a terminal should not get.
  const std::string shown = text::Escaped(endpoint, endpoint.size());
  context.out << "Login to endpoint: " << shown << '\n';
  context.out << "\nVisit '" << shown << "/workspace/cli' to retrieve a new token\n";
  auto pasted = askToken(context);
  if (!pasted) return printFailure(context.out, "\nNo token entered.");
  context.out << '\n';

  auto issued = tradeToken(context, endpoint, *pasted);
  if (!issued) return printFailure(context.out, issued.error());
  // The issued token is proven before it is stored.
  auto identity = whoami(context, endpoint, *issued);
  if (!identity) return printFailure(context.out, identity.error());
  if (identity->Output.empty()) {
    // This failure's line has no end of its own.
    context.out << "Login failed ("
                << (identity->Error ? identity->Error->Message
                                    : "the service returned no identity")
                << kTryAgain;
    return kExitFailure;
  }
  // A keychain may refuse the token: then no success line is shown before the failure's.
  const bool keptByHelper = !config.CredentialHelper.empty();
  if (!keptByHelper) printLoggedIn(context, identity->Output);
  auto stored = updateToken(context, *issued, endpoint, config, path);
  if (!stored) {
    return printFailure(context.out, keptByHelper ? notKept(stored.error()) : stored.error());
  }
  printWarnings(context.out, *stored);
  if (keptByHelper) printLoggedIn(context, identity->Output);
  return kExitSuccess;
}

}  // namespace cmd::client
