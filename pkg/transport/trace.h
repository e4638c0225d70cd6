// The request trace: each request writes what it does to a sink, one line per step, when it is
// given one. It never shows a token, a password or a body.
//
//   transport::Trace trace(&std::cerr, "korvanta: ");
//   if (trace) trace.line("connect: " + where + " in " + transport::ElapsedSince(start));
//
// A Trace writes to its sink without locking: one request's trace at a time per sink.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace transport {

class Trace {
 public:
  // No trace: nothing is written.
  Trace() = default;
  // Lines go to sink (none when it is nullptr), each starting with prefix.
  Trace(std::ostream* sink, std::string prefix) : stream_(sink), prefix_(std::move(prefix)) {}

  explicit operator bool() const { return stream_ != nullptr; }
  // Writes the prefix and the text as one line; control characters in it are escaped.
  void line(std::string_view text) const;

 private:
  std::ostream* stream_ = nullptr;
  std::string prefix_;
};

// "12.3 ms", the time since start.
[[nodiscard]] std::string ElapsedSince(std::chrono::steady_clock::time_point start);

}  // namespace transport
