#pragma once

#include <string>
#include <string_view>

namespace cmd::cli {

// Length of the well-formed UTF-8 sequence at the start of text (1 to 4), or 0 when the first
// byte does not start one (overlong forms, surrogates and values above U+10FFFF included).
size_t utf8SequenceLength(std::string_view text);

// The text with each byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string replaceInvalidUtf8(std::string_view text);

}  // namespace cmd::cli
