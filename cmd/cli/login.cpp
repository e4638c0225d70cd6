#include "cmd/cli/login.h"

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

// Names the reply's status when it carries no error record to quote.
std::string statusText(const HttpReply& reply) {
  std::string text = "HTTP " + std::to_string(reply.status);
  if (!reply.reason.empty()) {
    text += ' ';
    text += text::Escaped(reply.reason);
  }
  return text;
}

}  // namespace

bool login(Context& context, const std::string& endpoint, ConfigFile& config,
           const std::string& path) {
  context.out << "Login to endpoint: " << endpoint << '\n';
  context.out << "\nVisit '" << endpoint << "/workspace/cli' to retrieve a new token\n";
  std::string pasted;
  for (;;) {
    context.out << "\nEnter token: " << std::flush;
    WordRead read = readToken(context);
    if (read.status == WordStatus::EndOfInput) {
      context.out << "\nNo token entered.\n";
      return false;
    }
    if (read.status == WordStatus::Word) {
      pasted = std::move(read.word);
      break;
    }
    context.out << "Invalid token.\n";
  }
  context.out << '\n';

  auto reply = postJSON(context, endpoint + ::cli::kLoginPath, pasted, "");
  if (!reply) {
    context.out << reply.error() << '\n';
    return false;
  }
  auto loginReply = ::cli::DecodeLoginReply(reply->body);
  if (!loginReply) {
    context.out << "Login failed (failed to parse response).\n";
    return false;
  }
  if (reply->status != 201) {
    const std::string reason = loginReply->Error ? loginReply->Error->Message : statusText(*reply);
    context.out << "Login failed (" << reason << kTryAgain << ".\n";
    return false;
  }

  if (loginReply->Token.empty()) {
    context.out << "Login failed (the service returned no token" << kTryAgain << ".\n";
    return false;
  }

  // The issued token is proven before it is stored.
  const ::cli::CliRequest whoami{::cli::kRequestVersion, {"whoami"}, {}};
  auto identity = postWithJSON(context, endpoint + ::cli::kCommandPath, loginReply->Token, whoami);
  if (!identity) {
    context.out << identity.error() << '\n';
    return false;
  }
  auto output = ::cli::DecodeBase64URL(identity->Output);
  if (!output) {
    context.out << output.error() << '\n';
    return false;
  }
  if (output->empty()) {
    const std::string reason =
        identity->Error ? identity->Error->Message : "the service returned no identity";
    context.out << "Login failed (" << reason << kTryAgain;
    return false;
  }
  context.out << "Login successful. Logged in as:\n" << *output << '\n';
  return updateToken(context, loginReply->Token, endpoint, config, path);
}

}  // namespace cmd::client
