// The endpoint and token of a run, settled from the flags, the environment (KORVANTA_ENDPOINT,
// KORVANTA_TOKEN) and the configuration file, and the changes the client makes to the stored
// endpoints: a token stored, read and erased (with its endpoint), and the default chosen. Every
// change is saved at once through config_store.h.
#pragma once

#include <chrono>
#include <string>

#include "cmd/cli/config.h"
#include "cmd/cli/context.h"
#include "cmd/cli/result.h"

namespace cmd::client {

// Settles the endpoint of the run from the flag, KORVANTA_ENDPOINT and the default, recording
// it in the file when it is new (and making the flag's the default when there is none). The
// error is "No config found. …" when none is known, or a save's that ended the command.
Result<std::string> getEndPoint(Context& context, const std::string& endpointFlag,
                                ConfigFile& config, const std::string& path);

// Settles the token of the run from the flag (which is then stored), KORVANTA_TOKEN and the
// file; it may be empty. The error is a save's that ended the command.
Result<std::string> getToken(Context& context, const std::string& tokenFlag,
                             const std::string& endpoint, ConfigFile& config,
                             const std::string& path);

// The token stored for endpoint, "" when there is none.
std::string storedToken(const ConfigFile& config, const std::string& endpoint);

// Stores a token with the current local time for an endpoint and saves the file. The error is
// a save's that ended the command.
Result<void> updateToken(Context& context, const std::string& token, const std::string& endpoint,
                         ConfigFile& config, const std::string& path);

// Makes a stored endpoint the default. A URL not in the file is the error (suggesting the form
// with or without a trailing "/" when that one is stored), with nothing written.
Result<void> useEndpoint(Context& context, ConfigFile& config, const std::string& path,
                         const std::string& url);

struct Removal {
  bool wasDefault = false;  // no default endpoint is left
};

// Forgets a stored endpoint and its token; when it was the default, no default is left. Only
// the file changes: the token stays valid at the service. A URL not in the file is the error,
// as for useEndpoint.
Result<Removal> removeEndpoint(Context& context, ConfigFile& config, const std::string& path,
                               const std::string& url);

// "YYYY-MM-DD hh:mm:ss" in the local time zone, as tokens' modification times are stored.
std::string formatLocalTime(std::chrono::system_clock::time_point time);

}  // namespace cmd::client
