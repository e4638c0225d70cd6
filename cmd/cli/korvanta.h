// The client's entry: one run over a Context, from the command line to the exit status.
#pragma once

#include "cmd/cli/context.h"
#include "korvanta/version.h"

namespace cmd::client {

inline constexpr const char* kClientVersion = korvanta::kVersion;

// Exit statuses of a run.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs one command of the client and returns the process's exit status.
int run(Context& context);

}  // namespace cmd::client
