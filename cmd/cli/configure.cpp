#include "cmd/cli/config.h"
#include "cmd/cli/input.h"
#include "cmd/cli/login.h"

namespace cmd::client {

bool configureEndpoint(Context& context, ConfigFile& config, const std::string& path) {
  for (;;) {
    context.out << "\nEnter endpoint: " << std::flush;
    WordRead read = readWord(context.in);
    if (read.status == WordStatus::EndOfInput) {
      // Without this end a closed input would ask forever.
      context.out << "\nNo endpoint entered.\n";
      return false;
    }
    if (read.status != WordStatus::Word) {
      context.out << "Invalid endpoint.\n";
      continue;
    }
    context.out << '\n';
    // Registered as an endpoint flag would be; only a save that cannot go on fails it.
    if (!getEndPoint(context, read.word, config, path)) return false;
    context.out << "Successfully configured the endpoint. Continue with login: 'korvanta login'\n";
    return true;
  }
}

}  // namespace cmd::client
