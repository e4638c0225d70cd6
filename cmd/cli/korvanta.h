// The client's entry: one run over a Context, from the command line to the exit status.
#pragma once

#include "cmd/cli/context.h"
#include "cmd/cli/result.h"
#include "korvanta/version.h"

namespace cmd::client {

inline constexpr const char* kClientVersion = korvanta::kVersion;

// Runs one command of the client and returns the process's exit status (result.h).
[[nodiscard]] int run(Context& context);

}  // namespace cmd::client
