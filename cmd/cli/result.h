// How the client's operations fail and its commands end. An operation (reading the
// configuration, a save, a request, settling the endpoint) returns Attempt<T>: its value, or
// the one line that says why it failed, without the line's end. It prints nothing. The command
// level (the entry and the commands: configure, login, help, the exchange, config) prints a
// failure once, as a line, and returns the exit status; printFailure is how it does so.
//
//   Attempt<std::string> endpoint = getEndPoint(...);
//   if (!endpoint) return printFailure(context.out, endpoint.error());   // kExitFailure
//
// The libraries below the client return errors::Error; the client passes one on as its message
// with failureOf, and passes on its own failures the same way. An Attempt dropped unread is a
// warning.
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "pkg/errors/errors.h"

namespace cmd::client {

// Exit statuses of a run and of each command.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

template <typename T>
class [[nodiscard]] Attempt : public std::expected<T, std::string> {
 public:
  using std::expected<T, std::string>::expected;

  // Compared as the std::expected it is; declared here so that the comparison is not left
  // ambiguous by the conversions an Attempt and its base both accept.
  template <typename Other>
  friend bool operator==(const Attempt& attempt, const Other& other) {
    const std::expected<T, std::string>& self = attempt;
    if constexpr (std::is_same_v<Other, Attempt>) {
      return self == static_cast<const std::expected<T, std::string>&>(other);
    } else {
      return self == other;
    }
  }
};

// A failure passed on: a library's error as its message, or the client's own line.
inline std::unexpected<std::string> failureOf(const errors::Error& error) {
  return std::unexpected(error.Message());
}
inline std::unexpected<std::string> failureOf(std::string message) {
  return std::unexpected(std::move(message));
}

// Prints a failure's message as one line; gives kExitFailure, the failed command's status.
inline int printFailure(std::ostream& out, std::string_view message) {
  out << message << '\n';
  return kExitFailure;
}

}  // namespace cmd::client
