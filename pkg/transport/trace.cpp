#include "pkg/transport/trace.h"

#include <cstdio>

#include "pkg/text/text.h"

namespace transport {

namespace {

// Long enough for any URL a user deals with; a trace line stays one line all the same.
constexpr std::size_t kTraceLineLimit = 2000;

}  // namespace

void Trace::line(std::string_view text) const {
  if (stream_ == nullptr) return;
  *stream_ << prefix_ << text::Escaped(text, kTraceLineLimit) << '\n' << std::flush;
}

std::string ElapsedSince(std::chrono::steady_clock::time_point start) {
  const std::chrono::duration<double, std::milli> elapsed =
      std::chrono::steady_clock::now() - start;
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.1f ms", elapsed.count());
  return shown;
}

}  // namespace transport
