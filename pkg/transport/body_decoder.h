// A reply body decoded as it arrives off the wire. Only what a request offers is accepted:
// gzip and deflate (zlib format), whose end, checksum and length are checked, or no encoding
// at all. What comes from the server is hostile input: every way it can be wrong is a one-line
// error starting with "decode:" or "read:", and the decoded body never grows past
// kMaxReplyBytes.
//
//   auto decoder = transport::BodyDecoder::ForEncoding(contentEncoding);
//   if (!decoder) return errors::Failure(decoder.error());
//   while (more) if (auto fed = decoder->feed(piece, size, body); !fed) ...
//   if (auto finished = decoder->finish(); !finished) ...    // the body was cut short
//
// A decoder is used by one thread at a time.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "pkg/errors/errors.h"

namespace transport {

// "read: the reply is larger than 256 MiB": the error of a reply past kMaxReplyBytes.
[[nodiscard]] std::string TooLargeReply();

class BodyDecoder {
 public:
  // The decoder for a Content-Encoding header's value ("" for none); an encoding that was not
  // offered is an error.
  [[nodiscard]] static errors::Result<BodyDecoder> ForEncoding(std::string_view encoding);

  // Only moved before any data was fed; moving one in use is a broken invariant.
  BodyDecoder(BodyDecoder&& other);
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;
  ~BodyDecoder();

  // "identity", "gzip" or "deflate".
  [[nodiscard]] std::string_view name() const;

  // Appends the decoded form of data to out.
  [[nodiscard]] errors::Result<void> feed(const char* data, std::size_t size, std::string& out);

  // Whether the body ended where its encoding says it ends.
  [[nodiscard]] errors::Result<void> finish() const;

 private:
  enum class Kind { Identity, Gzip, Deflate };
  explicit BodyDecoder(Kind kind) : kind_(kind) {}

  errors::Result<void> inflateInto(std::string& out);
  errors::Error corrupt(std::string_view why) const;

  Kind kind_;
  z_stream stream_{};
  bool started_ = false;  // zlib set up, on the first data
  bool ended_ = false;
};

}  // namespace transport
