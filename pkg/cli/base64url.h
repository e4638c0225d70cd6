// Base64 with the URL-safe alphabet, as the exchange carries a reply's output (RFC 4648
// section 5, "=" padding required).
#pragma once

#include <string>
#include <string_view>

#include <expected>

#include "pkg/errors/errors.h"

namespace cli {

// Decodes base64 with the URL-safe alphabet ("-" and "_") and required "=" padding. Line breaks
// (CR, LF) are skipped. The error is "illegal base64 data at input byte N", N being the position
// (from 0) of the first byte that makes the text invalid; a text that ends too early names its
// length.
[[nodiscard]] errors::Result<std::string> DecodeBase64URL(std::string_view text);

// The same, decoding text in place: a reply's output may be tens of megabytes, and the decoded
// form, shorter than the text, is written over it. On error text is left partly overwritten.
[[nodiscard]] errors::Result<void> DecodeBase64URLInPlace(std::string& text);

// The matching encoder, with padding.
[[nodiscard]] std::string EncodeBase64URL(std::string_view data);

}  // namespace cli
