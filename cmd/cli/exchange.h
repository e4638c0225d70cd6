// The remote command exchange and the service's help: a command sent to the service, and its
// prompts answered from standard input until the service has what it needs.
#pragma once

#include <string>
#include <vector>

#include "cmd/cli/context.h"

namespace cmd::client {

// Prints the service's help text. Returns the exit status; a failure is printed as one line
// first.
[[nodiscard]] int help(Context& context, const std::string& endpoint);

// Runs a command on the service: sends the command list (command name first), prints what
// comes back and asks the service's questions until it asks no more. Returns the exit status;
// a failure (including an error carried by a reply) is printed as one line first.
[[nodiscard]] int exchange(Context& context, const std::string& endpoint, const std::string& token,
                           const std::vector<std::string>& commands);

}  // namespace cmd::client
