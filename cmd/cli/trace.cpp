#include "cmd/cli/trace.h"

#include <cstdio>

#include "pkg/text/text.h"

namespace cmd::client {

namespace {

// Long enough for any URL a user deals with; a trace line stays one line all the same.
constexpr std::size_t kTraceLineLimit = 2000;

}  // namespace

Trace::Trace(const Context& context) {
  if (context.errors == nullptr || !context.getEnv) return;
  const auto value = context.getEnv("KORVANTA_DEBUG");
  if (value && *value != "0") stream_ = context.errors;
}

void Trace::line(std::string_view text) const {
  if (stream_ == nullptr) return;
  *stream_ << "korvanta: " << text::Escaped(text, kTraceLineLimit) << '\n' << std::flush;
}

std::string elapsedSince(std::chrono::steady_clock::time_point start) {
  const std::chrono::duration<double, std::milli> elapsed =
      std::chrono::steady_clock::now() - start;
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.1f ms", elapsed.count());
  return shown;
}

}  // namespace cmd::client
