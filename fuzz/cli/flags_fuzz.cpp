// Command lines (arguments separated by NUL bytes) through the client's flag table: parsing
// never fails except for a missing value, and what it hands back is consistent with its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pkg/cli/flags/parser.h"

using namespace cli::flags;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FlagSet table{{StringFlag("token", "t"), StringFlag("config", "c"),
                              StringFlag("endpoint", "e"), BoolFlag("version", "V"),
                              BoolFlag("help", "h")}};
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  if (size == 0) args.clear();

  auto parsed = table.Parse(args);
  if (parsed.error) {
    if (parsed.error.Message().rfind("missing value for flag -", 0) != 0) std::abort();
    return 0;
  }
  // The remaining arguments are the untouched tail of the input.
  const auto& remaining = parsed.remaining;
  if (remaining.size() > args.size()) std::abort();
  for (size_t i = 0; i < remaining.size(); ++i) {
    if (remaining[i] != args[args.size() - remaining.size() + i]) std::abort();
  }
  // Parsing stopped at something that is not a flag.
  if (!remaining.empty() && !remaining.front().empty() && remaining.front()[0] == '-' &&
      table.find(remaining.front()) != nullptr) {
    std::abort();
  }
  for (const Flag& flag : table.flags) {
    auto it = parsed.values.values.find(flag.Name);
    if (it == parsed.values.values.end()) continue;
    if (flag.IsBool ? it->second != "true" : (it->second.empty() || it->second[0] == '-')) {
      std::abort();
    }
  }
  if (parsed.values.values.size() > table.flags.size()) std::abort();
  return 0;
}
