// How the client's operations fail. An operation (reading the configuration, a save, a request,
// parsing a URL) returns Result<T>: its value, or the one line that says why it failed, without
// the line's end. It prints nothing. The command level (the entry and the commands: configure,
// login, help, the exchange, config) prints a failure once, as a line, and ends the command;
// printFailure is how it does so. The libraries below the client return errors::Error; the
// client passes one on as its message (failureOf).
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include "pkg/errors/errors.h"

namespace cmd::client {

template <typename T>
using Result = std::expected<T, std::string>;

// A library's error passed on as the client's: its one-line message.
inline std::unexpected<std::string> failureOf(const errors::Error& error) {
  return std::unexpected(error.Message());
}

// Prints a failure's message as one line; gives false, the failed command's outcome.
inline bool printFailure(std::ostream& out, std::string_view message) {
  out << message << '\n';
  return false;
}

}  // namespace cmd::client
