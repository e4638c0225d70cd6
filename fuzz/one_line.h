// What every error text shown to a user must be, whatever the input: one non-empty line of
// valid UTF-8, without control characters, of bounded length.
#pragma once

#include <algorithm>
#include <string_view>

#include "pkg/text/text.h"

inline bool isOneSafeLine(std::string_view line) {
  if (line.empty() || line.size() > 4096) return false;
  if (std::any_of(line.begin(), line.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
      })) {
    return false;
  }
  return text::ReplaceInvalidUtf8(line) == line;
}
