// Any text either fails to parse with a fixed error or reads back to the same id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pkg/ids/ids.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto id = ids::Parse(text);
  if (!id) return 0;
  auto again = ids::Parse(id->String());
  if (!again || *again != *id) std::abort();
  return 0;
}
