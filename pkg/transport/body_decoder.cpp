/*
 * Turns the pieces of a reply body into decoded bytes appended to the caller's string. ForEncoding
 * picks the format, feed passes each piece through or inflates it, and finish tells whether the
 * compressed data reached its end. One zlib stream lives across the feed calls, with started_ and
 * ended_ recording how far it has come. After an error the string may already hold part of the
 * body.
 */
#include "pkg/transport/body_decoder.h"

#include <stdexcept>

#include "pkg/text/text.h"
#include "pkg/transport/transport.h"

namespace transport {

namespace {

errors::Error tooLarge() { return errors::Error(TooLargeReply()); }

}  // namespace

std::string TooLargeReply() {
  return "read: the reply is larger than " + std::to_string(kMaxReplyBytes >> 20) + " MiB";
}

errors::Result<BodyDecoder> BodyDecoder::ForEncoding(std::string_view encoding) {
  std::string name;
  // Blanks are dropped wherever they stand, so " GZip " matches "gzip". A list such as "gzip, br"
  // becomes "gzip,br", matches nothing and is refused.
  for (char c : encoding) {
    if (c != ' ' && c != '\t') name += text::AsciiLower(c);
  }
  if (name.empty() || name == "identity") return BodyDecoder(Kind::Identity);
  if (name == "gzip" || name == "x-gzip") return BodyDecoder(Kind::Gzip);
  if (name == "deflate") return BodyDecoder(Kind::Deflate);
  return errors::Failure(errors::Error("decode: the reply's Content-Encoding " +
                                       text::Quoted(encoding) + " was not offered"));
}

BodyDecoder::BodyDecoder(BodyDecoder&& other) : kind_(other.kind_) {
  // Only moved before any data was fed, while the stream is not set up yet.
  if (other.started_) throw std::logic_error("a body decoder moved while in use");
}

BodyDecoder::~BodyDecoder() {
  if (started_) inflateEnd(&stream_);
}

std::string_view BodyDecoder::name() const {
  switch (kind_) {
    case Kind::Gzip:
      return "gzip";
    case Kind::Deflate:
      return "deflate";
    default:
      return "identity";
  }
}

errors::Result<void> BodyDecoder::feed(const char* data, std::size_t size, std::string& out) {
  // Returning before zlib is set up keeps started_ false, which lets finish accept an empty body.
  if (size == 0) return {};
  if (kind_ == Kind::Identity) {
    if (out.size() + size > kMaxReplyBytes) return errors::Failure(tooLarge());
    out.append(data, size);
    return {};
  }
  if (!started_) {
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer; without it, the
    // zlib format.
    if (inflateInit2(&stream_, kind_ == Kind::Gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK) {
      return errors::Failure(errors::Error("decode: cannot set up zlib"));
    }
    started_ = true;
  }
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream_.avail_in = static_cast<uInt>(size);
  while (stream_.avail_in > 0) {
    // ended_ outlasts a call, so the next member may begin in a later piece.
    if (ended_) {
      // Another gzip member may follow; anything else after the end is not the body.
      if (kind_ != Kind::Gzip) return errors::Failure(corrupt("data after its end"));
      inflateReset(&stream_);
      ended_ = false;
    }
    if (auto inflated = inflateInto(out); !inflated) return inflated;
  }
  return {};
}

// Inflates what the stream holds until it ends, needs more input or fails.
errors::Result<void> BodyDecoder::inflateInto(std::string& out) {
  char buffer[16 * 1024];
  // A full buffer may mean that more output is waiting inside zlib even with all input taken, so
  // it goes round again.
  do {
    stream_.next_out = reinterpret_cast<Bytef*>(buffer);
    stream_.avail_out = sizeof buffer;
    const int status = inflate(&stream_, Z_NO_FLUSH);
    const std::size_t produced = sizeof buffer - stream_.avail_out;
    // Checked for each buffer before appending, so a small input that expands enormously is
    // stopped at the limit.
    if (out.size() + produced > kMaxReplyBytes) return errors::Failure(tooLarge());
    out.append(buffer, produced);
    if (status == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    // Not a failure: zlib had nothing left to do, as when the output so far exactly filled the
    // last buffer.
    if (status == Z_BUF_ERROR) break;
    if (status != Z_OK) {
      return errors::Failure(corrupt(stream_.msg != nullptr ? stream_.msg : "invalid data"));
    }
  } while (stream_.avail_out == 0);
  // Without this error, feed would loop forever on the same unread bytes.
  if (!ended_ && stream_.avail_in > 0 && stream_.avail_out != 0) {
    return errors::Failure(corrupt("no progress"));
  }
  return {};
}

// Starting another gzip member clears ended_, so a body cut inside its second member fails too.
errors::Result<void> BodyDecoder::finish() const {
  // An empty body (a 204 that names an encoding) has nothing to end.
  if (kind_ == Kind::Identity || !started_ || ended_) return {};
  return errors::Failure(errors::Error("decode: the " + std::string(name()) +
                                       " body is cut short (its end and checksum are missing)"));
}

errors::Error BodyDecoder::corrupt(std::string_view why) const {
  return errors::Error("decode: the " + std::string(name()) + " body is corrupt (" +
                       text::Escaped(why) + ")");
}

}  // namespace transport
