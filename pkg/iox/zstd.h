// Zstandard frames: Encode compresses a buffer into one frame, Decode reads any number of frames
// back with a bound on the output, so hostile input cannot exhaust memory:
//
//   auto decoded = iox::Decode(bytes);
//   if (!decoded) log(decoded.error().Message());
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <expected>

#include "pkg/errors/errors.h"

namespace iox {

using ZstdError = errors::Error;

// Decoding refuses output larger than this unless the caller allows more: a frame header can
// announce any size, and a few bytes of input must not make the process allocate gigabytes.
inline constexpr std::size_t kDefaultMaxDecodedSize = std::size_t{256} << 20;

// Compresses `input` into one Zstandard frame with the default options, through the process's
// one compression context. Safe to call from several threads.
std::vector<std::uint8_t> Encode(std::span<const std::uint8_t> input);

// Decompresses every frame of `input` (zero frames give empty output) through the process's
// one decompression context. A damaged or truncated frame, a frame that needs a larger window
// than the decoder allows, or output beyond `maxDecodedSize` is an error. Safe to call from
// several threads.
std::expected<std::vector<std::uint8_t>, ZstdError> Decode(
    std::span<const std::uint8_t> input, std::size_t maxDecodedSize = kDefaultMaxDecodedSize);

}  // namespace iox
