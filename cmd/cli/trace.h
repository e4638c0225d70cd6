// The request trace: with KORVANTA_DEBUG set (to anything but "0"), each request writes what it
// does to the run's error stream, one line per step. It never shows a token, a password or a
// body; without the variable nothing is written.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

#include "cmd/cli/context.h"

namespace cmd::client {

class Trace {
 public:
  explicit Trace(const Context& context);

  explicit operator bool() const { return stream_ != nullptr; }
  // Writes "korvanta: " and the text as one line; control characters in it are escaped.
  void line(std::string_view text) const;

 private:
  std::ostream* stream_ = nullptr;
};

// "12.3 ms", the time since start.
std::string elapsedSince(std::chrono::steady_clock::time_point start);

}  // namespace cmd::client
