/*
 * Cuts single requests out of a byte stream and rebuilds each with its framing settled. Next()
 * gathers bytes in a buffer until a whole head is there; readBody() then checks the header lines,
 * collects the body by length or by chunks, and writes a new head with a computed Content-Length.
 * Bytes past the current request stay in the buffer for the next call, and nothing here locks, so
 * one reader serves one thread at a time. After a refusal or an empty result the buffer may end in
 * the middle of a request, so reading should not go on.
 */
#include "cmd/devservice/request_reader.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace cmd::devservice {
namespace {

using Clock = ByteStream::Clock;
using namespace std::chrono_literals;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The sizes are compared first because std::equal with three iterators takes the right side to be
// as long as the left. The casts are needed because std::tolower is undefined for negative char
// values.
bool equalsIgnoringCase(std::string_view left, std::string_view right) {
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

class RequestReader::Impl {
 public:
  Impl(ByteStream& stream, const HttpLimits& limits, std::function<bool()> stopping)
      : stream_(stream), limits_(limits), stopping_(std::move(stopping)) {}

  Incoming Next() {
    Incoming incoming;
    // One deadline covers the whole head, so a peer that trickles single bytes gains no time with
    // each of them.
    const auto headDeadline = Clock::now() + limits_.headTimeout;
    std::size_t searched = 0;
    std::size_t headEnd = std::string::npos;
    for (;;) {
      // Empty lines before a request line are allowed, and ignored.
      std::size_t blank = 0;
      while (pending_.compare(blank, 2, "\r\n") == 0) blank += 2;
      if (blank > 0) {
        pending_.erase(0, blank);
        searched = 0;
      }
      headEnd = pending_.find("\r\n\r\n", searched);
      // The head counts with its last line end, hence headEnd + 2. An oversized head is treated as
      // not found; the buffer then holds at least headEnd + 4 bytes, so the size check below is
      // sure to refuse it with 431.
      if (headEnd != std::string::npos && headEnd + 2 > limits_.maxHead)
        headEnd = std::string::npos;
      if (headEnd != std::string::npos) break;
      if (pending_.size() > limits_.maxHead) {
        return refuse(incoming, 431,
                      "request head larger than " + std::to_string(limits_.maxHead) + " bytes");
      }
      // The blank line that ends a head may arrive split, so the last three bytes are searched
      // again: after "\r\n\r" a single "\n" completes a match that starts three bytes back.
      searched = pending_.size() < 3 ? 0 : pending_.size() - 3;
      const Step step = more(headDeadline);
      // Silence on an empty buffer falls through to the plain return, where kind is still Nothing.
      // A stream that ends gives Nothing too, even with part of a head read.
      if (step == Step::TimedOut && !pending_.empty()) {
        return refuse(incoming, 408, "request head not complete in time");
      }
      if (step != Step::Data) return incoming;
    }
    // The copy keeps the line end of the last header, so every line in head ends in "\r\n" and the
    // split in readBody() needs no case for a missing one.
    const std::string head = pending_.substr(0, headEnd + 2);
    pending_.erase(0, headEnd + 4);
    return readBody(incoming, head);
  }

 private:
  enum class Step { Data, End, TimedOut };

  // Reads more into pending. The wait is cut into short slices, so that a server that stops
  // need not wait out its peers' deadlines.
  Step more(Clock::time_point deadline) {
    for (;;) {
      const auto slice = std::min(deadline, Clock::now() + 100ms);
      switch (stream_.ReadSome(pending_, slice)) {
        case ByteStream::Read::Data:
          return Step::Data;
        case ByteStream::Read::End:
          return Step::End;
        case ByteStream::Read::TimedOut:
          // A slice that runs out is not yet the end of the wait. Stopping is asked just after
          // slices without data, so a peer that keeps sending is still read.
          if (Clock::now() >= deadline) return Step::TimedOut;
          if (stopping_()) return Step::End;
          break;
      }
    }
  }

  // Method and target stay as far as they were read; refusals made in Next() come before either is
  // set.
  Incoming& refuse(Incoming& incoming, int status, std::string message) {
    incoming.kind = Incoming::Kind::Refused;
    incoming.refusal = {status, std::move(message)};
    return incoming;
  }

  Incoming readBody(Incoming& incoming, const std::string& head) {
    // The views point into head, which has to outlive them. There is at least one line, because
    // Next() strips leading empty lines before it looks for the end of the head.
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < head.size();) {
      const std::size_t end = head.find("\r\n", start);
      lines.emplace_back(head.data() + start, end - start);
      start = end + 2;
    }
    const std::string_view requestLine = lines.front();
    incoming.method = std::string(requestLine.substr(0, requestLine.find(' ')));
    if (const auto space = requestLine.find(' '); space != std::string_view::npos) {
      // For "GET /a?x=1 HTTP/1.1" the space is at 3 and the question mark at 6, which gives "/a".
      // Without a second delimiter the count is huge and substr stops at the end of the line.
      const auto targetEnd = requestLine.find_first_of(" ?", space + 1);
      incoming.target = std::string(requestLine.substr(space + 1, targetEnd - space - 1));
    }

    std::string forwarded = std::string(requestLine) + "\r\n";
    std::optional<std::string_view> length;
    std::optional<std::string_view> transferCoding;
    std::optional<std::string_view> expectation;
    for (std::size_t index = 1; index < lines.size(); ++index) {
      const std::string_view line = lines[index];
      const auto colon = line.find(':');
      const std::string_view name = line.substr(0, colon);
      if (colon == std::string_view::npos || name.empty() ||
          name.find_first_of(" \t") != std::string_view::npos) {
        // Folded lines and names with blanks are read differently by different parsers.
        return refuse(incoming, 400, "malformed header line");
      }
      const std::string_view value = trim(line.substr(colon + 1));
      if (equalsIgnoringCase(name, "Content-Length")) {
        // Repeated lengths pass when their text is identical; "5" and "05" count as a conflict.
        if (length && *length != value) return refuse(incoming, 400, "conflicting Content-Length");
        length = value;
      } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
        if (transferCoding) return refuse(incoming, 501, "unsupported transfer coding");
        transferCoding = value;
      } else if (equalsIgnoringCase(name, "Expect")) {
        expectation = value;
      } else if (equalsIgnoringCase(name, "Content-Encoding")) {
        if (!equalsIgnoringCase(value, "identity")) {
          return refuse(incoming, 415, "request bodies with a content coding are not accepted");
        }
      } else {
        forwarded.append(line).append("\r\n");
      }
    }

    const std::string tooLarge =
        "request body larger than " + std::to_string(limits_.maxBody) + " bytes";
    std::size_t declared = 0;
    if (transferCoding) {
      if (length) return refuse(incoming, 400, "both Content-Length and Transfer-Encoding");
      if (!equalsIgnoringCase(*transferCoding, "chunked")) {
        return refuse(incoming, 501, "unsupported transfer coding");
      }
    } else if (length) {
      if (length->empty() || length->find_first_not_of("0123456789") != std::string_view::npos) {
        return refuse(incoming, 400, "invalid Content-Length");
      }
      // Leading zeros go before the digits are counted: "0000000000042" gives 42, and "000" leaves
      // an empty view that is read as 0. The cap of nine digits keeps std::stoul from overflowing.
      const auto digits = length->substr(std::min(length->find_first_not_of('0'), length->size()));
      if (digits.size() > 9) return refuse(incoming, 413, tooLarge);
      declared = std::stoul(std::string(digits.empty() ? "0" : digits));
      if (declared > limits_.maxBody) return refuse(incoming, 413, tooLarge);
    }
    if (expectation && !equalsIgnoringCase(*expectation, "100-continue")) {
      return refuse(incoming, 417, "unsupported expectation");
    }

    const auto bodyDeadline = Clock::now() + limits_.bodyTimeout;
    // The peer is invited to send its body after all checks of the head, so a refused request is
    // not asked for one. With no body to come, the interim reply is left out.
    if (expectation && (transferCoding || declared > 0)) {
      constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!stream_.WriteAll(kContinue, bodyDeadline)) return {};
    }
    std::string body;
    if (transferCoding) {
      if (auto refusal = readChunked(body, bodyDeadline, tooLarge)) {
        if (refusal->status == 0) return {};
        return refuse(incoming, refusal->status, refusal->message);
      }
    } else {
      while (pending_.size() < declared) {
        const Step step = more(bodyDeadline);
        if (step == Step::TimedOut)
          return refuse(incoming, 408, "request body not complete in time");
        if (step == Step::End) return {};
      }
      // Takes exactly the declared bytes; a pipelined request behind them stays in the buffer.
      body = pending_.substr(0, declared);
      pending_.erase(0, declared);
    }

    incoming.kind = Incoming::Kind::Request;
    incoming.text = std::move(forwarded);
    incoming.text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
    incoming.text += body;
    // The parameter is a reference, so without the move the whole request text would be copied.
    return std::move(incoming);
  }

  // Takes one line of at most maxLength bytes off pending; a refusal with status 0 when the peer
  // has gone.
  std::optional<Refusal> takeLine(std::string& line, std::size_t maxLength,
                                  Clock::time_point deadline) {
    std::size_t searched = 0;
    for (;;) {
      const auto end = pending_.find("\r\n", searched);
      if (end != std::string::npos && end <= maxLength) {
        line = pending_.substr(0, end);
        pending_.erase(0, end + 2);
        return std::nullopt;
      }
      // A buffer of maxLength + 1 bytes may still be a full line plus the "\r" of its end, so the
      // line counts as too long from one byte more.
      if (end != std::string::npos || pending_.size() > maxLength + 1) {
        return Refusal{400, "malformed chunked body"};
      }
      searched = pending_.empty() ? 0 : pending_.size() - 1;
      const Step step = more(deadline);
      if (step == Step::TimedOut) return Refusal{408, "request body not complete in time"};
      if (step == Step::End) return Refusal{0, ""};
    }
  }

  // Decodes a chunked body into body, refusing it as soon as it would pass the limit.
  std::optional<Refusal> readChunked(std::string& body, Clock::time_point deadline,
                                     const std::string& tooLarge) {
    std::string line;
    for (;;) {
      if (auto refusal = takeLine(line, 1024, deadline)) return refusal;
      // Chunk extensions after the semicolon are ignored: "1a;x=y" is read as 1a, which is 26
      // bytes.
      const std::string_view size = trim(std::string_view(line).substr(0, line.find(';')));
      if (size.empty() || size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return Refusal{400, "malformed chunked body"};
      }
      const auto digits = size.substr(std::min(size.find_first_not_of('0'), size.size()));
      if (digits.size() > 8) return Refusal{413, tooLarge};
      const std::size_t chunk = digits.empty() ? 0 : std::stoul(std::string(digits), nullptr, 16);
      // Body never exceeds maxBody, so the subtraction cannot wrap, while adding chunk to the size
      // first might. With a limit of 100 and 90 bytes decoded, a chunk of 10 passes and one of 11
      // is refused before its data is awaited.
      if (chunk > limits_.maxBody - body.size()) return Refusal{413, tooLarge};
      if (chunk == 0) break;
      // The two extra bytes are the line end after the chunk data, which is checked before the
      // data is taken.
      while (pending_.size() < chunk + 2) {
        const Step step = more(deadline);
        if (step == Step::TimedOut) return Refusal{408, "request body not complete in time"};
        if (step == Step::End) return Refusal{0, ""};
      }
      if (pending_.compare(chunk, 2, "\r\n") != 0) return Refusal{400, "malformed chunked body"};
      body.append(pending_, 0, chunk);
      pending_.erase(0, chunk + 2);
    }
    // Trailer fields are read and dropped; no handler looks at them.
    for (std::size_t trailers = 0;;) {
      if (auto refusal = takeLine(line, limits_.maxHead, deadline)) return refusal;
      if (line.empty()) return std::nullopt;
      // The sum is limited as well as each line, since takeLine() alone would allow endless short
      // trailers.
      trailers += line.size() + 2;
      if (trailers > limits_.maxHead) return Refusal{431, "trailer fields too large"};
    }
  }

  // Stream and limits are held by reference and must outlive the reader.
  ByteStream& stream_;
  const HttpLimits& limits_;
  std::function<bool()> stopping_;
  std::string pending_;
};

RequestReader::RequestReader(ByteStream& stream, const HttpLimits& limits,
                             std::function<bool()> stopping)
    : impl_(std::make_unique<Impl>(stream, limits, std::move(stopping))) {}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header just
// declares it.
RequestReader::~RequestReader() = default;

Incoming RequestReader::Next() { return impl_->Next(); }

}  // namespace cmd::devservice
