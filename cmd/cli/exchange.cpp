#include "cmd/cli/exchange.h"

#include <set>

#include "cmd/cli/http.h"
#include "cmd/cli/input.h"
#include "pkg/cli/base64url.h"
#include "pkg/cli/service_paths.h"

namespace cmd::client {

namespace {

// The decoded output of a reply. The output is decoded where it stands: it may be tens of
// megabytes.
Attempt<std::string> decodedOutput(::cli::CliResponse& response) {
  std::string output = std::move(response.Output);
  if (auto decoded = ::cli::DecodeBase64URLInPlace(output); !decoded) {
    return failureOf(decoded.error());
  }
  return output;
}

// Asks the reply's questions and puts the answers into the next request. False, with the
// question printed, when it comes again after the end of the input already answered it.
bool answerPrompts(Context& context, const ::cli::CliResponse& response, ::cli::CliRequest& request,
                   std::set<std::string>& answeredAtEnd) {
  for (const auto& [key, question] : response.Prompts) {
    context.out << question << ' ' << std::flush;
    if (answeredAtEnd.contains(key)) {
      // Asked again after the empty answer the end of the input gave: asking on would never end.
      return false;
    }
    WordRead read = readWord(context.in);
    // An empty line, or the end of the input, is an empty answer, sent like any other, so that
    // a closed input takes the service's defaults.
    if (read.status == WordStatus::EndOfInput) answeredAtEnd.insert(key);
    request.Answers[key] = read.word;
  }
  return true;
}

}  // namespace

int help(Context& context, const std::string& endpoint) {
  const ::cli::CliRequest request{::cli::kRequestVersion, {"help"}, {}};
  auto response = postWithJSON(context, endpoint + ::cli::kHelpPath, "", request);
  if (!response) return printFailure(context.out, response.error());
  auto output = decodedOutput(*response);
  if (!output) return printFailure(context.out, output.error());
  context.out << *output << '\n';
  return kExitSuccess;
}

int exchange(Context& context, const std::string& endpoint, const std::string& token,
             const std::vector<std::string>& commands) {
  const std::string url = endpoint + ::cli::kCommandPath;
  ::cli::CliRequest request{::cli::kRequestVersion, commands, {}};
  std::set<std::string> answeredAtEnd;
  for (;;) {
    auto response = postWithJSON(context, url, token, request);
    if (!response) return printFailure(context.out, response.error());
    auto output = decodedOutput(*response);
    if (!output) return printFailure(context.out, output.error());
    if (!output->empty()) context.out << *output << '\n';
    if (response->Error) return printFailure(context.out, "Error:  " + response->Error->Message);
    if (response->Prompts.empty()) {
      // Only the last reply's notice is shown.
      if (response->Upgrade) {
        context.out << "\nNew cli version (" << response->Upgrade->Version << ") available at "
                    << response->Upgrade->URL << '\n';
      }
      return kExitSuccess;
    }
    if (!answerPrompts(context, *response, request, answeredAtEnd)) {
      return printFailure(context.out, "\nNo answer entered.");
    }
  }
}

}  // namespace cmd::client
