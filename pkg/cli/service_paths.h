// The service's paths for the client, named once for the client and the stand-in service.
#pragma once

namespace cli {

// Trades a token pasted from the service's web page for the token the client keeps.
inline constexpr const char* kLoginPath = "/api/v1/cli/login";
// Asks the service for the help text of a command.
inline constexpr const char* kHelpPath = "/api/v1/cli/help";
// Carries one step of a command's exchange (whoami included).
inline constexpr const char* kCommandPath = "/api/v1/cli";

}  // namespace cli
