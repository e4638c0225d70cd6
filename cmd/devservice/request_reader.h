// Reading HTTP/1.1 requests under fixed limits, from any stream of bytes: the stand-in service's
// connection layer reads every request through it before cpp-httplib sees one.
//
// A request that passes comes out as cpp-httplib reads it: the request line and header fields as
// sent, less the framing ones (Content-Length, Transfer-Encoding, Expect, an identity
// Content-Encoding), then one Content-Length of the body as decoded. Whatever would make the
// request larger than the limits, or late, or read one way here and another way there (two
// lengths, a length with chunks, blanks in a field name, folded lines) is refused with a status.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace cmd::devservice {

struct HttpLimits {
  std::size_t maxHead = 16 << 10;  // request line and header fields together
  std::size_t maxBody = 1 << 20;   // after removing the chunked framing
  // A head must arrive whole within this time of the connection's being accepted or its previous
  // reply sent; a connection that has sent nothing by then is closed without a reply.
  std::chrono::milliseconds headTimeout{5000};
  std::chrono::milliseconds bodyTimeout{30000};  // from the end of the head
  std::chrono::milliseconds writeTimeout{5000};  // for each reply
  std::size_t maxRequestsPerConnection = 100;
  std::size_t maxThreads = 1024;  // connections beyond it wait for a thread
};

// Where requests come from, and where the interim "100 Continue" goes.
class ByteStream {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Read { Data, End, TimedOut };

  virtual ~ByteStream() = default;
  // Appends what has arrived, waiting for something until the deadline. End stands for errors
  // too.
  virtual Read ReadSome(std::string& into, Clock::time_point deadline) = 0;
  virtual bool WriteAll(std::string_view data, Clock::time_point deadline) = 0;
};

// A request answered with an error status, after which the connection is closed.
struct Refusal {
  int status;
  std::string message;
};

// What reading the next request gives: a request to serve, nothing (the peer closed or stayed
// silent), or a refusal.
struct Incoming {
  enum class Kind { Request, Nothing, Refused } kind = Kind::Nothing;
  std::string text;  // the request as cpp-httplib reads it: plain head, Content-Length, body
  std::string method;
  std::string target;  // up to its query
  Refusal refusal{0, ""};
};

// Reads requests one after another; bytes after one request are kept for the next.
class RequestReader {
 public:
  // Stopping is asked while waiting: true ends the wait as if the peer had closed.
  RequestReader(ByteStream& stream, const HttpLimits& limits, std::function<bool()> stopping);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  Incoming Next();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cmd::devservice
