// `korvanta config credential-helper [PROGRAM|none]`: which credential helper keeps the tokens,
// and moving them into one or back into the configuration file. Both moves run under the save's
// lock and lose nothing: a token leaves the file only once the helper keeps it, and leaves the
// helper only once the file holds it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/cli/config.h"
#include "cmd/cli/context.h"
#include "cmd/cli/result.h"

namespace cmd::client {

// What a move did, endpoint by endpoint.
struct TokenMove {
  // The URLs whose token moved.
  std::vector<std::string> moved;
  // A URL and the line saying what stayed behind for it.
  std::vector<std::pair<std::string, std::string>> failed;
};

// Checks that program runs as a credential helper (its `list` succeeds), names it in the file
// and moves each token of the file into it: a token the helper keeps is emptied in the file; one
// it refuses stays in the file, where it is still used, and is in `failed`. A relative path
// ("./helper") is made absolute; a name stays a name, looked up on PATH by every run. The error,
// with nothing changed: the program does not run as a helper, another helper keeps the tokens,
// or the file cannot be saved.
[[nodiscard]] Attempt<TokenMove> moveTokensIntoHelper(Context& context, ConfigFile& config,
                                                      const std::string& path,
                                                      const std::string& program);

// Puts each token the credential helper keeps for the file's endpoints into the file and removes
// the helper's name, then erases the helper's copies (a copy that cannot be erased is in
// `failed`). Without a helper, nothing happens. The error, with nothing changed: a token cannot
// be read from the helper, or the file cannot be saved.
[[nodiscard]] Attempt<TokenMove> moveTokensIntoFile(Context& context, ConfigFile& config,
                                                    const std::string& path);

// The command: without a program it prints the helper in use or "none"; with one (or "none")
// it moves the tokens and prints what it did. Returns the exit status; what failed is printed
// first, one line each.
[[nodiscard]] int credentialHelperCommand(Context& context, ConfigFile& config,
                                          const std::string& path,
                                          const std::optional<std::string>& program);

}  // namespace cmd::client
