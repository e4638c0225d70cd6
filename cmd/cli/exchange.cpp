#include "cmd/cli/exchange.h"

#include <ostream>
#include <set>
#include <string_view>

#include "cmd/cli/http.h"
#include "cmd/cli/input.h"
#include "pkg/cli/base64url.h"
#include "pkg/cli/service_paths.h"
#include "pkg/text/text.h"

namespace cmd::client {

namespace {

// The decoded output of a reply. The output is decoded where it stands: it may be tens of
// megabytes.
Result<std::string> decodedOutput(::cli::CliResponse& response) {
  std::string output = std::move(response.Output);
  if (auto decoded = ::cli::DecodeBase64URLInPlace(output); !decoded) {
    return std::unexpected(decoded.error());
  }
  return output;
}

// Writes the service's text with each byte that is not well-formed UTF-8 as U+FFFD, without
// copying it: an output may be tens of megabytes.
void writeValidUtf8(std::ostream& out, std::string_view text) {
  while (const auto invalid = text::FindInvalidUtf8(text)) {
    out << text.substr(0, *invalid) << "\xEF\xBF\xBD";
    text.remove_prefix(*invalid + 1);
  }
  out << text;
}

// Asks the reply's questions and puts the answers into the next request. False, after printing
// why, when a question comes again after the end of the input already answered it.
bool answerPrompts(Context& context, const ::cli::CliResponse& response, ::cli::CliRequest& request,
                   std::set<std::string>& answeredAtEnd) {
  for (const auto& [key, question] : response.Prompts) {
    writeValidUtf8(context.out, question);
    context.out << ' ' << std::flush;
    if (answeredAtEnd.contains(key)) {
      // Asked again after the empty answer the end of the input gave: asking on would never end.
      return printFailure(context.out, "\nNo answer entered.");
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

bool help(Context& context, const std::string& endpoint) {
  const ::cli::CliRequest request{::cli::kRequestVersion, {"help"}, {}};
  auto response = postWithJSON(context, endpoint + ::cli::kHelpPath, "", request);
  if (!response) return printFailure(context.out, response.error());
  auto output = decodedOutput(*response);
  if (!output) return printFailure(context.out, output.error());
  writeValidUtf8(context.out, *output);
  context.out << '\n';
  return true;
}

bool exchange(Context& context, const std::string& endpoint, const std::string& token,
              const std::vector<std::string>& commands) {
  const std::string url = endpoint + ::cli::kCommandPath;
  ::cli::CliRequest request{::cli::kRequestVersion, commands, {}};
  std::set<std::string> answeredAtEnd;
  for (;;) {
    auto response = postWithJSON(context, url, token, request);
    if (!response) return printFailure(context.out, response.error());
    auto output = decodedOutput(*response);
    if (!output) return printFailure(context.out, output.error());
    if (!output->empty()) {
      writeValidUtf8(context.out, *output);
      context.out << '\n';
    }
    if (response->Error) {
      return printFailure(context.out,
                          "Error:  " + text::ReplaceInvalidUtf8(response->Error->Message));
    }
    if (response->Prompts.empty()) {
      // Only the last reply's notice is shown.
      if (response->Upgrade) {
        context.out << "\nNew cli version (" << text::ReplaceInvalidUtf8(response->Upgrade->Version)
                    << ") available at " << text::ReplaceInvalidUtf8(response->Upgrade->URL)
                    << '\n';
      }
      return true;
    }
    if (!answerPrompts(context, *response, request, answeredAtEnd)) return false;
  }
}

}  // namespace cmd::client
