// `configure`: asks for the URL of a service account and registers it as an endpoint.
#pragma once

#include <string>

#include "cmd/cli/config.h"
#include "cmd/cli/context.h"

namespace cmd::client {

// Asks for an endpoint URL until one word is typed and registers it as an endpoint flag would
// be (it becomes the default only when there is none). Returns the exit status; a failure
// (the input ended, or the save ended the command) is printed as one line first.
[[nodiscard]] int configureEndpoint(Context& context, ConfigFile& config, const std::string& path);

}  // namespace cmd::client
