#include "cmd/devservice/request_parser.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <string>
#include <utility>

#include "pkg/text/text.h"

namespace cmd::devservice {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::string_view kDecimalDigits = "0123456789";
constexpr std::string_view kHexDigits = "0123456789abcdefABCDEF";

// Whether text begins with a run of digits that, leading zeros aside, is longer than
// maxDigits: a number Beast cannot hold in 64 bits and reads as malformed.
bool startsWithHugeNumber(std::string_view text, std::string_view digits, std::size_t maxDigits) {
  const std::size_t run = std::min(text.find_first_not_of(digits), text.size());
  const std::string_view number = text.substr(0, run);
  const std::size_t zeros = std::min(number.find_first_not_of('0'), number.size());
  return number.size() - zeros > maxDigits;
}

// The value of the field line at the front of text, if it is a Content-Length one.
std::optional<std::string_view> contentLengthAtFront(std::string_view text) {
  const std::string_view line = text.substr(0, text.find("\r\n"));
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos ||
      !text::EqualsIgnoringCase(line.substr(0, colon), "Content-Length")) {
    return std::nullopt;
  }
  std::string_view value = line.substr(colon + 1);
  value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
  return value;
}

// Whether the Content-Length field at the front of unread, which Beast failed to read, is a
// number too large to hold: it declares more than any limit, so the request is too large.
bool declaresHugeLength(std::string_view unread) {
  const auto value = contentLengthAtFront(unread);
  return value && value->find_first_not_of(kDecimalDigits) == std::string_view::npos &&
         startsWithHugeNumber(*value, kDecimalDigits, 19);
}

// The same for a chunk size, whose header follows the line end of the chunk before it.
bool declaresHugeChunk(std::string_view unread) {
  if (unread.starts_with("\r\n")) unread.remove_prefix(2);
  return startsWithHugeNumber(unread, kHexDigits, 16);
}

// Folded field lines (obsolete line folding) are refused rather than joined.
bool holdsFoldedLine(std::string_view head) {
  return head.find("\r\n ") != std::string_view::npos ||
         head.find("\r\n\t") != std::string_view::npos;
}

// The path with each %XX escape decoded; a '%' that starts no escape stays as it is.
std::string decodedPath(std::string_view path) {
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t index = 0; index < path.size(); ++index) {
    if (path[index] == '%' && index + 2 < path.size()) {
      const int high = text::HexDigitValue(path[index + 1]);
      const int low = text::HexDigitValue(path[index + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        index += 2;
        continue;
      }
    }
    decoded += path[index];
  }
  return decoded;
}

// Whether a field of that name has a value other than `allowed` (compared without case).
bool anyValueBut(const http::fields& fields, http::field name, std::string_view allowed) {
  const auto [first, last] = fields.equal_range(name);
  return std::any_of(first, last, [allowed](const http::fields::value_type& field) {
    return !text::EqualsIgnoringCase(field.value(), allowed);
  });
}

std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

std::string_view HttpRequest::Field(std::string_view name) const {
  for (const auto& [fieldName, value] : fields) {
    if (text::EqualsIgnoringCase(fieldName, name)) return value;
  }
  return {};
}

RequestParser::RequestParser(const HttpLimits& limits) : limits_(limits) { Reset(); }

void RequestParser::Reset() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(limits_.maxHead));
  parser_->body_limit(limits_.maxBody);
  refusal_ = {};
}

RequestParser::Progress RequestParser::Feed(std::string_view bytes) {
  return parser_->is_header_done() ? feedBody(bytes) : feedHead(bytes);
}

RequestParser::Progress RequestParser::feedHead(std::string_view bytes) {
  std::size_t skipped = 0;
  if (!parser_->got_some()) {
    while (bytes.substr(skipped).starts_with("\r\n")) skipped += 2;
    bytes.remove_prefix(skipped);
    // The rest of an empty line may still come.
    if (bytes.empty() || bytes == "\r") return {skipped, Step::NeedMore};
  }
  beast::error_code error;
  const std::size_t used = parser_->put(boost::asio::buffer(bytes.data(), bytes.size()), error);
  if (holdsFoldedLine(bytes.substr(0, used))) {
    return refuse(skipped + used, {400, "folded header line"});
  }
  if (error == http::error::need_more) return {skipped + used, Step::NeedMore};
  if (error) return refuse(skipped + used, refusalFor(error, bytes.substr(used)));
  if (auto refusal = checkHead()) return refuse(skipped + used, std::move(*refusal));
  headFields_ =
      static_cast<std::size_t>(std::distance(parser_->get().begin(), parser_->get().end()));
  // The body is read in one go as far as it has arrived.
  parser_->eager(true);
  return {skipped + used, parser_->is_done() ? Step::Complete : Step::HeadComplete};
}

RequestParser::Progress RequestParser::feedBody(std::string_view bytes) {
  if (bytes.empty()) return {0, Step::NeedMore};
  beast::error_code error;
  const std::size_t used = parser_->put(boost::asio::buffer(bytes.data(), bytes.size()), error);
  if (error && error != http::error::need_more) {
    return refuse(used, refusalFor(error, bytes.substr(used)));
  }
  return {used, parser_->is_done() ? Step::Complete : Step::NeedMore};
}

RequestParser::Progress RequestParser::refuse(std::size_t used, Refusal refusal) {
  refusal_ = std::move(refusal);
  return {used, Step::Refused};
}

Refusal RequestParser::refusalFor(beast::error_code error, std::string_view unread) const {
  const std::string tooLarge =
      "request body larger than " + std::to_string(limits_.maxBody) + " bytes";
  if (error == http::error::header_limit) {
    return {431, "request head larger than " + std::to_string(limits_.maxHead) + " bytes"};
  }
  if (error == http::error::body_limit) return {413, tooLarge};
  if ((error == http::error::bad_content_length && declaresHugeLength(unread)) ||
      (error == http::error::bad_chunk && declaresHugeChunk(unread))) {
    return {413, tooLarge};
  }
  if (error == http::error::bad_content_length || error == http::error::multiple_content_length) {
    return {400, "invalid or conflicting Content-Length"};
  }
  if (error == http::error::bad_transfer_encoding) {
    return {400, "conflicting Content-Length and Transfer-Encoding"};
  }
  if (error == http::error::bad_chunk || error == http::error::bad_chunk_extension) {
    return {400, "malformed chunked body"};
  }
  return {400, "malformed request"};
}

std::optional<Refusal> RequestParser::checkHead() const {
  const auto& message = parser_->get();
  if (anyValueBut(message, http::field::content_encoding, "identity")) {
    return Refusal{415, "request bodies with a content coding are not accepted"};
  }
  if (message.count(http::field::transfer_encoding) > 1 ||
      anyValueBut(message, http::field::transfer_encoding, "chunked")) {
    return Refusal{501, "unsupported transfer coding"};
  }
  if (anyValueBut(message, http::field::expect, "100-continue")) {
    return Refusal{417, "unsupported expectation"};
  }
  return std::nullopt;
}

bool RequestParser::Started() const { return parser_->got_some(); }

bool RequestParser::ExpectsContinue() const {
  const auto& message = parser_->get();
  return message.count(http::field::expect) > 0 &&
         (parser_->chunked() || parser_->content_length().value_or(0) > 0);
}

bool RequestParser::KeepAlive() const { return parser_->keep_alive(); }

std::string_view RequestParser::Method() const { return parser_->get().method_string(); }

std::string_view RequestParser::Path() const { return pathOf(parser_->get().target()); }

HttpRequest RequestParser::Take() {
  auto message = parser_->release();
  HttpRequest request;
  request.method = message.method_string();
  request.target = message.target();
  request.path = decodedPath(pathOf(request.target));
  // Trailer fields are dropped: no handler looks at them, and none may stand in for a header
  // that was checked.
  request.fields.reserve(headFields_);
  for (auto field = message.begin(); request.fields.size() < headFields_; ++field) {
    request.fields.emplace_back(field->name_string(), field->value());
  }
  request.body = std::move(message.body());
  return request;
}

}  // namespace cmd::devservice
