#pragma once

// The request layer is built twice: linked into the core library for tests, and as a module
// that the program loads on its first request. The HTTP and TLS libraries it needs add a dozen
// shared objects to a process; loading them only when a command talks to the service keeps
// local commands (--version, config, curl, configure) as quick to start as a bare program.

#include "cmd/cli/http.h"

namespace cmd::cli {

// The entry points the rest of the client calls, as the module hands them over.
struct HttpModule {
  decltype(&postJSON) postJSONFunction;
  decltype(&postWithJSON) postWithJSONFunction;
};

}  // namespace cmd::cli

// The one symbol the module exports.
extern "C" __attribute__((visibility("default"))) const cmd::cli::HttpModule* korvantaHttpModule();
inline constexpr const char* kHttpModuleSymbol = "korvantaHttpModule";
