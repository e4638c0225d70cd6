// One HTTP/1.1 request read under the server's limits: Boost.Beast's request parser, fed the
// bytes as they arrive, with the checks the server adds to it and the status each failure is
// answered with. It does no I/O, so the server's connections and the fuzzing build share it.
//
//   RequestParser parser(limits);
//   auto [used, step] = parser.Feed(bytes);  // then drop `used` bytes and act on the step
//
// A parser reads one request; Reset readies it for the next one on the connection.
#pragma once

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <optional>
#include <string_view>

#include "cmd/devservice/http_server.h"

namespace cmd::devservice {

class RequestParser {
 public:
  enum class Step {
    NeedMore,      // feed more bytes
    HeadComplete,  // the head passed; its body follows (see ExpectsContinue)
    Complete,      // Take the request
    Refused,       // see refusal(); the connection is to be closed after answering
  };
  struct Progress {
    std::size_t used;  // bytes of the input read, to be dropped before the next call
    Step step;
  };

  explicit RequestParser(const HttpLimits& limits);

  // Reads from the front of bytes. Empty lines before a request line are read and ignored.
  Progress Feed(std::string_view bytes);

  // Whether any byte of this request has been read (empty lines before it aside).
  bool Started() const;
  // Whether the client waits for "100 Continue" before it sends the body.
  bool ExpectsContinue() const;
  // Whether the client keeps the connection open after this request (its version and
  // Connection field); only once the head is complete.
  bool KeepAlive() const;
  const Refusal& refusal() const { return refusal_; }
  // The request line's method and the target up to its query, as far as they were read; for
  // the log of a refused request.
  std::string_view Method() const;
  std::string_view Path() const;

  // The complete request; the parser is spent until Reset.
  HttpRequest Take();
  void Reset();

 private:
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  Progress feedHead(std::string_view bytes);
  Progress feedBody(std::string_view bytes);
  Progress refuse(std::size_t used, Refusal refusal);
  std::optional<Refusal> checkHead() const;
  Refusal refusalFor(boost::beast::error_code error, std::string_view unread) const;

  const HttpLimits& limits_;
  std::optional<Parser> parser_;
  // The parser adds trailer fields to the head's; only the head's are the request's.
  std::size_t headFields_ = 0;
  Refusal refusal_;
};

}  // namespace cmd::devservice
