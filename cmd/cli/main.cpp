// The process entry: wires the real arguments, environment, streams and terminal into the
// client's core.
#include <cstdlib>
#include <iostream>

#include "cmd/cli/korvanta.h"
#include "cmd/cli/platform.h"
#include "pkg/process/process.h"
#include "pkg/transport/network_transport.h"

namespace cmd::client {
namespace {

// A variable set to an empty string counts as unset, so an empty SSL_CERT_FILE falls back to the
// system's certificates. The name is copied because a string_view need not end in the null that
// getenv requires.
std::optional<std::string> environmentVariable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace
}  // namespace cmd::client

// Drops the program name: argc 3 gives two arguments. With argc 0 nothing is skipped, as the range
// would otherwise start past its end.
int main(int argc, char** argv) {
  using namespace cmd::client;
  // Declared before the context, which keeps only a pointer to it.
  transport::NetworkTransport network;
  Context context{
      .args = std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
      .getEnv = environmentVariable,
      .environment = process::CurrentEnvironment,
      .homeDirectory = platform::homeDirectory,
      .now = [] { return std::chrono::system_clock::now(); },
      .in = std::cin,
      .out = std::cout,
      .inputIsTerminal = platform::standardInputIsTerminal(),
      .readLineWithoutEcho = platform::readLineWithoutEcho,
      .transport = &network,
      .errors = &std::cerr,
  };
  int status = run(context);
  std::cout.flush();
  return status;
}
