// The stand-in service's HTTP(S) server: its own asynchronous accept loop and connections on one
// Boost.Asio io_context, run by a few threads (one per processor core, never one per
// connection); each request read by Boost.Beast's parser under fixed limits before a handler sees
// it; and a small table of routes.
//
// What a request must meet (HttpLimits); a request that fails is answered with the status and a
// JSON error, and its connection closed:
//   - the head (request line and fields) at most 16 KiB (431), whole within 5 s of the
//     connection's being accepted or its previous reply sent (408; a connection that has sent
//     nothing by then is closed without a word);
//   - a body of at most 1 MiB, by length or chunked (413 as soon as a length or a chunk size
//     says more, before the body is read), whole within 30 s of its head (408);
//   - no content coding (415), no transfer coding but chunked (501), no expectation but
//     100-continue (417), no folded field lines (400).
// Slow clients cost the server a connection's state each, never a thread, so they do not hold
// up others.
//
//   cmd::devservice::HttpServer server({{"GET", "/ping", Route::Match::Exact, ping}});
//   auto port = server.Bind("127.0.0.1", 0);
//   server.Run(2);  // serves until Stop(), from any thread, or a signal of StopOnSignals
//
// Handlers of one connection run one at a time; handlers of different connections may run at
// the same time on different threads, and so may the logger.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cmd::devservice {

struct HttpLimits {
  std::size_t maxHead = 16 << 10;  // request line and header fields together
  std::size_t maxBody = 1 << 20;   // after removing the chunked framing
  // A head must arrive whole within this time of the connection's being accepted or its previous
  // reply sent; a connection that has sent nothing by then is closed without a reply. A TLS
  // handshake has as long, before the first head's time starts.
  std::chrono::milliseconds headTimeout{5000};
  std::chrono::milliseconds bodyTimeout{30000};  // from the end of the head
  std::chrono::milliseconds writeTimeout{5000};  // for each reply
  std::size_t maxRequestsPerConnection = 100;
};

// A request that met the limits, as a handler sees it.
struct HttpRequest {
  std::string method;
  std::string target;  // as sent
  std::string path;    // the target up to its query, percent-escapes decoded
  std::vector<std::pair<std::string, std::string>> fields;  // in the order sent
  std::string body;                                         // without the chunked framing
  std::string remoteAddress;

  // The value of the first field of that name, compared without case; empty when there is none.
  std::string_view Field(std::string_view name) const;
};

struct HttpReply {
  int status = 200;
  std::string contentType;
  // Fields beyond Content-Type; the server adds the framing and Connection.
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
};

// A refused request: its status and a one-line reason, sent as a JSON error.
struct Refusal {
  int status = 0;
  std::string message;
};

using Handler = std::function<HttpReply(const HttpRequest&)>;

// One line of the route table. A GET route answers HEAD too, without the body. A path that a
// route knows under other methods only is answered 405; an unknown path 404.
struct Route {
  enum class Match { Exact, Prefix };
  std::string method;
  std::string path;
  Match match = Match::Exact;
  Handler handler;
};

// What the request log gets: every request, the refused ones included.
struct LogEntry {
  std::string_view remoteAddress;
  std::string_view method;  // as sent; empty when the request line was not read
  std::string_view path;
  int status;
};

class HttpServer {
 public:
  explicit HttpServer(std::vector<Route> routes, HttpLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Serves HTTPS with this certificate chain and private key (PEM files). Call before Run.
  std::expected<void, std::string> UseTLS(const std::string& certificateFile,
                                          const std::string& keyFile);

  // Listens on host (a name or an address) and port (0 picks a free one), with a queue of
  // pending connections as long as the system allows. The port it listens on.
  std::expected<int, std::string> Bind(const std::string& host, int port);

  void SetLogger(std::function<void(const LogEntry&)> logger);

  // Makes these signals stop the server instead of ending the process. Call before Run.
  void StopOnSignals(std::initializer_list<int> signals);

  // Serves on the calling thread and threads - 1 more until stopped; connections still open
  // are dropped then.
  void Run(unsigned threads = 1);
  // Safe from any thread, before or during Run.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Raises this process's soft limit of open files to its hard limit, so that the server holds as
// many connections as the system lets it. The soft limit in force afterwards.
std::size_t RaiseOpenFileLimit();

}  // namespace cmd::devservice
