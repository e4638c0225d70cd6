// The endpoint and token of a run, settled from the flags, the environment (KORVANTA_ENDPOINT,
// KORVANTA_TOKEN) and the configuration file, and the changes the client makes to the stored
// endpoints: a token stored, read and erased (with its endpoint), and the default chosen. Every
// change is saved at once through config_store.h.
//
// Where the tokens are kept: in the file, unless the file names a credential helper
// ("credentialHelper"); then the helper keeps each token under the endpoint's URL and the user
// name "korvanta", and the file's entries hold none. Stores and erases follow the file as it is
// under the save's lock, so they go where a run moving the tokens at the same time put them.
// An operation that saves gives its saves' warnings (config_store.h) for the command to print.
#pragma once

#include <chrono>
#include <string>

#include "cmd/cli/config.h"
#include "cmd/cli/config_store.h"
#include "cmd/cli/context.h"
#include "cmd/cli/result.h"
#include "pkg/credential_helper/credential_helper.h"

namespace cmd::client {

using credential_helper::CredentialHelper;
using credential_helper::Credentials;
using credential_helper::kCredentialHelperUsername;

// Settles the endpoint of the run from the flag, KORVANTA_ENDPOINT and the default, recording
// it in the file when it is new (and making the flag's the default when there is none). The
// error is "No config found. …" when none is known, or a save's that ended the command.
[[nodiscard]] Attempt<Saved<std::string>> getEndPoint(Context& context,
                                                      const std::string& endpointFlag,
                                                      ConfigFile& config, const std::string& path);

// Settles the token of the run from the flag (which is then stored), KORVANTA_TOKEN and what is
// stored for the endpoint (storedToken); it may be empty. The error is a save's that ended the
// command, or the credential helper's.
[[nodiscard]] Attempt<Saved<std::string>> getToken(Context& context, const std::string& tokenFlag,
                                                   const std::string& endpoint, ConfigFile& config,
                                                   const std::string& path);

// The part of getToken for the commands that use no stored token (help, login): the flag's
// token, when given, is stored for the endpoint; nothing is read.
[[nodiscard]] Attempt<SaveWarnings> storeTokenFlag(Context& context, const std::string& tokenFlag,
                                                   const std::string& endpoint, ConfigFile& config,
                                                   const std::string& path);

// The token stored for endpoint: the file's, else what the credential helper keeps for it when
// one is set; "" when there is none. (The file holds one beside a helper only when moving it
// into the helper failed.) The error is the helper's line.
[[nodiscard]] Attempt<std::string> storedToken(const Context& context, const ConfigFile& config,
                                               const std::string& endpoint);

// config with every entry's stored token in it (storedToken), for the `config` listing to mask:
// a copy never to be saved. The error is the credential helper's line.
[[nodiscard]] Attempt<ConfigFile> withStoredTokens(const Context& context,
                                                   const ConfigFile& config);

// The credential helper `program`, run with the run's environment.
[[nodiscard]] CredentialHelper credentialHelperFor(const Context& context,
                                                   const std::string& program);

// Stores a token with the current local time for an endpoint and saves the file; with a
// credential helper set, the helper keeps the token and the entry is written without it. The
// error is the helper's, or a save's that ended the command; either way nothing is written.
[[nodiscard]] Attempt<SaveWarnings> updateToken(Context& context, const std::string& token,
                                                const std::string& endpoint, ConfigFile& config,
                                                const std::string& path);

// Makes a stored endpoint the default. A URL not in the file is the error (suggesting the form
// with or without a trailing "/" when that one is stored), with nothing written.
[[nodiscard]] Attempt<SaveWarnings> useEndpoint(const Context& context, ConfigFile& config,
                                                const std::string& path, const std::string& url);

struct Removal {
  bool wasDefault = false;  // no default endpoint is left
  SaveWarnings warnings;
};

// Forgets a stored endpoint and its token; when it was the default, no default is left. With a
// credential helper set, the helper erases what it keeps for the URL first. The token stays
// valid at the service. A URL not in the file is the error, as for useEndpoint, and so is the
// helper's, with nothing written.
[[nodiscard]] Attempt<Removal> removeEndpoint(Context& context, ConfigFile& config,
                                              const std::string& path, const std::string& url);

// "YYYY-MM-DD hh:mm:ss" in the local time zone, as tokens' modification times are stored.
std::string formatLocalTime(std::chrono::system_clock::time_point time);

}  // namespace cmd::client
