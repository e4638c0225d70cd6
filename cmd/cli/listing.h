// The local `config` listing, tokens masked, and the ready-made `curl` line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cmd/cli/config.h"

namespace cmd::client {

// The token with all but its last four characters hidden; a short token is hidden entirely.
std::string maskToken(const std::string& token);

// Prints the configuration with masked tokens.
void listConfig(std::ostream& out, const ConfigFile& config);

// The request line of the `curl` command (with its newline): the arguments after the command
// are appended to the endpoint as typed, joined by blanks.
std::string curlLine(const std::string& token, const std::string& endpoint,
                     const std::vector<std::string>& commands);

}  // namespace cmd::client
