// Stand-ins for the commands that talk to the service, until the request layer is built in.
#include "cmd/cli/exchange.h"
#include "cmd/cli/login.h"

namespace cmd::cli {

namespace {
bool notAvailable(Context& context, const std::string& command) {
  context.out << "The command '" << command << "' is not available in this build\n";
  return false;
}
}  // namespace

bool help(Context& context, const std::string&) { return notAvailable(context, "help"); }

bool exchange(Context& context, const std::string&, const std::string&,
              const std::vector<std::string>& commands) {
  return notAvailable(context, commands.empty() ? std::string() : commands.front());
}

bool login(Context& context, const std::string&, ConfigFile&, const std::string&) {
  return notAvailable(context, "login");
}

}  // namespace cmd::cli
