// Login: a token pasted from the service's web page traded for the client's own, which is
// proven with whoami before it is stored.
#pragma once

#include <string>

#include "cmd/cli/config.h"
#include "cmd/cli/context.h"

namespace cmd::client {

// Trades a pasted token for the client's token at the endpoint and stores it. Returns the exit
// status; a failure is printed as one line first.
[[nodiscard]] int login(Context& context, const std::string& endpoint, ConfigFile& config,
                        const std::string& path);

}  // namespace cmd::client
