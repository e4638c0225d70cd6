#pragma once

#include <string>
#include <string_view>

#include <expected>

namespace cmd::cli {

// Decodes base64 with the URL-safe alphabet ("-" and "_") and required "=" padding. Line breaks
// (CR, LF) are skipped. The error is "illegal base64 data at input byte N", N being the position
// (from 0) of the first byte that makes the text invalid; a text that ends too early names its
// length.
std::expected<std::string, std::string> decodeBase64URL(std::string_view text);

// The matching encoder, with padding.
std::string encodeBase64URL(std::string_view data);

}  // namespace cmd::cli
