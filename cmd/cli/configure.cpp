#include "cmd/cli/configure.h"

#include "cmd/cli/credentials.h"
#include "cmd/cli/input.h"

namespace cmd::client {

namespace {

// The endpoint typed at the prompt, asked for again after a line that is not one word;
// std::nullopt at the end of the input.
std::optional<std::string> askEndpoint(Context& context) {
  for (;;) {
    context.out << "\nEnter endpoint: " << std::flush;
    WordRead read = readWord(context.in);
    if (read.status == WordStatus::EndOfInput) return std::nullopt;
    if (read.status == WordStatus::Word) return std::move(read.word);
    context.out << "Invalid endpoint.\n";
  }
}

}  // namespace

int configureEndpoint(Context& context, ConfigFile& config, const std::string& path) {
  auto typed = askEndpoint(context);
  // Without this end a closed input would ask forever.
  if (!typed) return printFailure(context.out, "\nNo endpoint entered.");
  context.out << '\n';
  auto endpoint = getEndPoint(context, *typed, config, path);
  if (!endpoint) return printFailure(context.out, endpoint.error());
  printWarnings(context.out, endpoint->warnings);
  context.out << "Successfully configured the endpoint. Continue with login: 'korvanta login'\n";
  return kExitSuccess;
}

}  // namespace cmd::client
