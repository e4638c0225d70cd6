// Configuration file texts: reading never crashes, and whatever is read is written in a form
// that reads back to the same configuration.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cmd/cli/config.h"
#include "fuzz/one_line.h"
#include "pkg/text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = cmd::client::parseConfig(text);
  if (!config) {
    if (!isOneSafeLine(config.error())) std::abort();
    return 0;
  }
  std::string written = cmd::client::configText(*config);
  if (written.empty() || written.back() != '\n' || written.ends_with("\n\n")) std::abort();
  if (text::ReplaceInvalidUtf8(written) != written) std::abort();
  if (written.find_first_of("<>&") != std::string::npos) std::abort();
  auto reread = cmd::client::parseConfig(written);
  if (!reread || *reread != *config) std::abort();
  return 0;
}
