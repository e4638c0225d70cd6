// The run's context: arguments, environment, home directory, clock, streams, terminal and
// transport. main.cpp wires the process's own; tests wire theirs and run the whole client
// in-process.
#pragma once

#include <chrono>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/cli/result.h"

namespace transport {
class Transport;
}  // namespace transport

namespace cmd::client {

// Everything one run of the client is given from outside. main.cpp wires the process's real
// arguments, environment, streams and clock; tests wire their own so the whole client runs
// in-process.
struct Context {
  // The command line without the program's own name.
  std::vector<std::string> args;
  // An environment variable's value; unset and empty are both reported as std::nullopt.
  std::function<std::optional<std::string>(std::string_view name)> getEnv;
  // The whole environment as NAME=value entries, for the programs the run starts (a credential
  // helper runs with the run's environment); read only when one is started.
  std::function<std::vector<std::string>()> environment;
  // The current user's home directory, or the lookup error's text.
  std::function<Attempt<std::string>()> homeDirectory;
  // The current time; stored times are written in local time.
  std::function<std::chrono::system_clock::time_point()> now;
  std::istream& in;
  std::ostream& out;
  // Whether standard input is a terminal, so that a secret can be read without echo.
  bool inputIsTerminal = false;
  // Reads one line from the terminal with echo turned off (the newline is not part of the
  // result); std::nullopt at the end of the input. Only called when inputIsTerminal is true.
  std::function<std::optional<std::string>()> readLineWithoutEcho;
  // Sends each HTTP request of the run (pkg/transport); main.cpp wires the network.
  transport::Transport* transport = nullptr;
  // Standard error: only the request trace writes to it, and only when asked (http.h).
  std::ostream* errors = nullptr;
  // How long a program the run starts (a credential helper) may take before it is stopped and
  // its operation fails.
  std::chrono::milliseconds programTimeout{std::chrono::seconds(30)};
  // How long a save waits for another run's save to finish (whole seconds: the failure names
  // them).
  std::chrono::seconds configLockWait{10};
};

}  // namespace cmd::client
