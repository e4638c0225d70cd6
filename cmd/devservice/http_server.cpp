// The server's connections: Boost.Asio's accept loop and sockets on one io_context, OpenSSL for
// HTTPS, Beast's parser through RequestParser and Beast's writer for replies. This file takes
// long to compile; it holds nothing else.
#include "cmd/devservice/http_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <exception>
#include <limits>
#include <optional>
#include <thread>
#include <type_traits>

#include "cmd/devservice/request_parser.h"
#include "pkg/cli/records.h"
#include "pkg/netaddr/netaddr.h"
#include "pkg/text/text.h"

namespace cmd::devservice {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Message = http::response<http::string_body>;
using Clock = std::chrono::steady_clock;

// A head is read in small pieces, so that thousands of idle connections hold little memory; a
// body in larger ones.
constexpr std::size_t kHeadReadSize = 4 << 10;
constexpr std::size_t kBodyReadSize = 64 << 10;
// After a refusal or a connection's last reply, what the client still sends is read and dropped
// for a while before closing: closing with unread data resets the connection, and the client
// could lose the reply it has not read yet.
constexpr auto kLingerTime = 2s;
constexpr std::size_t kLingerBytes = 16 << 20;
// A failed accept (most often: no descriptor free) is tried again after a pause, not at once.
constexpr auto kAcceptPause = 100ms;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// What every connection of a server shares, read-only while it runs.
struct Site {
  HttpLimits limits;
  std::vector<Route> routes;
  std::function<void(const LogEntry&)> logger;
};

HttpReply jsonError(int status, const std::string& message) {
  return {status,
          "application/json",
          {},
          ::cli::EncodeResponse({::cli::CliError{message}, std::nullopt, "", {}})};
}

bool pathMatches(const Route& route, std::string_view path) {
  return route.match == Route::Match::Exact ? path == route.path : path.starts_with(route.path);
}

bool methodMatches(const Route& route, std::string_view method) {
  return route.method == method || (method == "HEAD" && route.method == "GET");
}

// A handler that throws is a fault of the service, answered as one; the server goes on.
HttpReply callHandler(const Route& route, const HttpRequest& request) {
  try {
    return route.handler(request);
  } catch (const std::exception&) {
    return jsonError(500, "the service failed on this request");
  }
}

HttpReply dispatch(const std::vector<Route>& routes, const HttpRequest& request) {
  std::string allowed;
  for (const Route& route : routes) {
    if (!pathMatches(route, request.path)) continue;
    if (methodMatches(route, request.method)) return callHandler(route, request);
    allowed += (allowed.empty() ? "" : ", ") + route.method;
    if (route.method == "GET") allowed += ", HEAD";
  }
  if (allowed.empty()) return jsonError(404, "no such path: " + text::Escaped(request.path));
  HttpReply reply = jsonError(405, "method not allowed: " + text::Escaped(request.method));
  reply.fields.emplace_back("Allow", allowed);
  return reply;
}

// The reply as Beast writes it; a reply to HEAD keeps its length and drops its body.
Message toMessage(HttpReply reply, bool keepAlive, bool head) {
  Message message;
  message.version(11);
  message.result(static_cast<unsigned>(reply.status));
  if (!reply.contentType.empty()) message.set(http::field::content_type, reply.contentType);
  for (const auto& [name, value] : reply.fields) message.insert(name, value);
  message.keep_alive(keepAlive);
  message.body() = std::move(reply.body);
  message.prepare_payload();
  if (head) message.body().clear();
  return message;
}

// One connection, from its TLS handshake (for HTTPS) to its close: requests read one after
// another, each under its deadlines, and their replies written in turn. Each phase arms the
// connection's deadline; when it passes, the pending read or write is cancelled and the phase
// decides what follows (a 408, or closing).
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  Connection(Stream stream, const Site& site)
      : stream_(std::move(stream)),
        site_(site),
        parser_(site.limits),
        timer_(stream_.get_executor()) {
    beast::error_code error;
    const auto remote = lowest().remote_endpoint(error);
    if (!error) remoteAddress_ = remote.address().to_string();
  }

  void Start() {
    if constexpr (kTls) {
      handshake();
    } else {
      readRequest();
    }
  }

 private:
  static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;
  enum class Phase { Handshake, Head, Body, Write, Linger };

  tcp::socket& lowest() { return beast::get_lowest_layer(stream_); }

  void handshake() {
    phase_ = Phase::Handshake;
    arm(site_.limits.headTimeout);
    if constexpr (kTls) {
      stream_.async_handshake(
          asio::ssl::stream_base::server,
          [self = this->shared_from_this()](beast::error_code error) { self->onHandshake(error); });
    }
  }

  void onHandshake(beast::error_code error) {
    if (error || timedOut_) return closeNow();
    readRequest();
  }

  // The next request, whose head must be whole by the head deadline; some of it may have
  // arrived with the one before.
  void readRequest() {
    phase_ = Phase::Head;
    arm(site_.limits.headTimeout);
    feed();
  }

  void read(std::size_t size) {
    stream_.async_read_some(buffer_.prepare(size), [self = this->shared_from_this()](
                                                       beast::error_code error, std::size_t count) {
      self->onRead(error, count);
    });
  }

  void onRead(beast::error_code error, std::size_t count) {
    if (timedOut_) return onLate();
    // The peer has gone: nothing to answer.
    if (error) return closeNow();
    buffer_.commit(count);
    feed();
  }

  // Hands what has arrived to the parser and acts on where that leaves the request.
  void feed() {
    for (;;) {
      const auto data = buffer_.data();
      const auto [used, step] =
          parser_.Feed(std::string_view(static_cast<const char*>(data.data()), data.size()));
      buffer_.consume(used);
      switch (step) {
        case RequestParser::Step::NeedMore:
          return read(phase_ == Phase::Head ? kHeadReadSize : kBodyReadSize);
        case RequestParser::Step::HeadComplete:
          if (startBody()) return;
          break;
        case RequestParser::Step::Complete:
          return serve();
        case RequestParser::Step::Refused:
          return refuse(parser_.refusal());
      }
    }
  }

  // Moves on to the body under its own deadline; true when the client is first told to send it
  // and reading goes on once that is written.
  bool startBody() {
    phase_ = Phase::Body;
    arm(site_.limits.bodyTimeout);
    if (!parser_.ExpectsContinue()) return false;
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                        if (error || self->timedOut_) return self->closeNow();
                        self->feed();
                      });
    return true;
  }

  // A read's deadline has passed. A connection that has sent nothing of a request is closed
  // without a word; one that has sent part of one is told.
  void onLate() {
    if (phase_ == Phase::Head && !parser_.Started() && buffer_.size() == 0) return closeNow();
    if (phase_ == Phase::Head) return refuse({408, "request head not complete in time"});
    if (phase_ == Phase::Body) return refuse({408, "request body not complete in time"});
    closeNow();
  }

  void serve() {
    const bool keepAlive = parser_.KeepAlive() && ++served_ < site_.limits.maxRequestsPerConnection;
    HttpRequest request = parser_.Take();
    parser_.Reset();
    request.remoteAddress = remoteAddress_;
    HttpReply reply = dispatch(site_.routes, request);
    log(request.method, request.path, reply.status);
    write(toMessage(std::move(reply), keepAlive, request.method == "HEAD"), keepAlive);
  }

  void refuse(const Refusal& refusal) {
    log(parser_.Method(), parser_.Path(), refusal.status);
    write(toMessage(jsonError(refusal.status, refusal.message), false, false), false);
  }

  void log(std::string_view method, std::string_view path, int status) const {
    if (site_.logger) site_.logger({remoteAddress_, method, path, status});
  }

  void write(Message message, bool keepAlive) {
    phase_ = Phase::Write;
    arm(site_.limits.writeTimeout);
    reply_ = std::move(message);
    http::async_write(
        stream_, reply_,
        [self = this->shared_from_this(), keepAlive](beast::error_code error, std::size_t) {
          self->onWritten(error, keepAlive);
        });
  }

  void onWritten(beast::error_code error, bool keepAlive) {
    if (error || timedOut_) return closeNow();
    reply_ = {};
    if (!keepAlive) return linger();
    // An idle connection keeps no large buffer from the request before.
    if (buffer_.size() == 0 && buffer_.capacity() > kHeadReadSize) buffer_.shrink_to_fit();
    readRequest();
  }

  // Ends sending, then reads and drops what the peer still sends for a moment.
  void linger() {
    phase_ = Phase::Linger;
    arm(kLingerTime);
    beast::error_code ignored;
    lowest().shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    drain();
  }

  void drain() {
    lowest().async_read_some(
        buffer_.prepare(kHeadReadSize),
        [self = this->shared_from_this()](beast::error_code error, std::size_t count) {
          self->dropped_ += count;
          if (error || self->timedOut_ || self->dropped_ > kLingerBytes) {
            return self->closeNow();
          }
          self->drain();
        });
  }

  void closeNow() {
    closed_ = true;
    timer_.cancel();
    beast::error_code ignored;
    lowest().close(ignored);
  }

  // Sets the current phase's deadline. When it passes, whatever the phase waits for is
  // cancelled and its handler finds timedOut_ set. The timer is set again only for a deadline
  // sooner than the one it waits for; for a later one (the usual case: each phase ends before
  // the next begins) it waits on when it fires, so a busy connection costs no timer work per
  // request.
  void arm(Clock::duration duration) {
    timedOut_ = false;
    deadline_ = Clock::now() + duration;
    if (waiting_ && timer_.expiry() <= deadline_) return;
    timer_.expires_at(deadline_);
    wait();
  }

  void wait() {
    waiting_ = true;
    timer_.async_wait(
        [self = this->shared_from_this()](beast::error_code error) { self->onTimer(error); });
  }

  void onTimer(beast::error_code error) {
    // Set again, or the connection closed: the wait that replaced this one decides.
    if (error == asio::error::operation_aborted || closed_) return;
    waiting_ = false;
    if (Clock::now() < deadline_) {
      timer_.expires_at(deadline_);
      return wait();
    }
    timedOut_ = true;
    beast::error_code ignored;
    lowest().cancel(ignored);
  }

  Stream stream_;
  const Site& site_;
  RequestParser parser_;
  asio::steady_timer timer_;
  Clock::time_point deadline_;
  beast::flat_buffer buffer_;
  Message reply_;
  std::string remoteAddress_;
  Phase phase_ = Phase::Head;
  bool timedOut_ = false;
  bool waiting_ = false;
  bool closed_ = false;
  std::size_t served_ = 0;
  std::size_t dropped_ = 0;
};

}  // namespace

class HttpServer::Impl {
 public:
  Impl(std::vector<Route> routes, HttpLimits limits) : site_{limits, std::move(routes), {}} {}

  std::expected<void, std::string> useTLS(const std::string& certificateFile,
                                          const std::string& keyFile) {
    asio::ssl::context context(asio::ssl::context::tls_server);
    beast::error_code error;
    context.use_certificate_chain_file(certificateFile, error);
    if (!error) context.use_private_key_file(keyFile, asio::ssl::context::pem, error);
    if (error || SSL_CTX_check_private_key(context.native_handle()) != 1) {
      ERR_clear_error();
      return std::unexpected("cannot load the TLS certificate or key");
    }
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    tls_.emplace(std::move(context));
    return {};
  }

  std::expected<int, std::string> bind(const std::string& host, int port) {
    const std::string address = netaddr::BracketedHost(host) + ":" + std::to_string(port);
    beast::error_code error;
    tcp::resolver resolver(context_);
    const auto endpoints = resolver.resolve(
        host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, error);
    if (!error && endpoints.empty()) error = asio::error::host_not_found;
    // Each address of the host in turn; the error is the last one's.
    for (auto entry = endpoints.begin(); !error && entry != endpoints.end(); ++entry) {
      if (listenOn(entry->endpoint(), error)) return acceptor_.local_endpoint().port();
      if (std::next(entry) != endpoints.end()) error.clear();
    }
    return std::unexpected("cannot listen on " + address + ": " + error.message());
  }

  void stopOnSignals(std::initializer_list<int> signals) {
    signals_.emplace(context_);
    for (const int signal : signals) signals_->add(signal);
    signals_->async_wait([this](beast::error_code error, int) {
      if (!error) context_.stop();
    });
  }

  void run(unsigned threads) {
    if (acceptor_.is_open()) accept();
    std::vector<std::thread> others;
    for (unsigned count = 1; count < threads; ++count) {
      others.emplace_back([this] { context_.run(); });
    }
    context_.run();
    for (auto& other : others) other.join();
  }

  void stop() { context_.stop(); }

  Site site_;

 private:
  // Whether it listens on endpoint; error says why not.
  bool listenOn(const tcp::endpoint& endpoint, beast::error_code& error) {
    tcp::acceptor acceptor(context_);
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return false;
    acceptor_ = std::move(acceptor);
    return true;
  }

  // Each connection gets a strand of its own: its handlers run one at a time, on whichever
  // thread is free.
  void accept() {
    acceptor_.async_accept(asio::make_strand(context_),
                           [this](beast::error_code error, tcp::socket socket) {
                             onAccept(error, std::move(socket));
                           });
  }

  void onAccept(beast::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (error) {
      pause_.expires_after(kAcceptPause);
      pause_.async_wait([this](beast::error_code waited) {
        if (!waited) accept();
      });
      return;
    }
    beast::error_code ignored;
    // Without it each small reply waits for the peer's delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), ignored);
    if (tls_) {
      using TlsStream = asio::ssl::stream<tcp::socket>;
      std::make_shared<Connection<TlsStream>>(TlsStream(std::move(socket), *tls_), site_)->Start();
    } else {
      std::make_shared<Connection<tcp::socket>>(std::move(socket), site_)->Start();
    }
    accept();
  }

  // Declared before the io_context, which destroys the connections still open when it goes:
  // they use the TLS context and the site until then.
  std::optional<asio::ssl::context> tls_;
  asio::io_context context_;
  tcp::acceptor acceptor_{context_};
  asio::steady_timer pause_{context_};
  std::optional<asio::signal_set> signals_;
};

HttpServer::HttpServer(std::vector<Route> routes, HttpLimits limits)
    : impl_(std::make_unique<Impl>(std::move(routes), limits)) {}

HttpServer::~HttpServer() = default;

std::expected<void, std::string> HttpServer::UseTLS(const std::string& certificateFile,
                                                    const std::string& keyFile) {
  return impl_->useTLS(certificateFile, keyFile);
}

std::expected<int, std::string> HttpServer::Bind(const std::string& host, int port) {
  return impl_->bind(host, port);
}

void HttpServer::SetLogger(std::function<void(const LogEntry&)> logger) {
  impl_->site_.logger = std::move(logger);
}

void HttpServer::StopOnSignals(std::initializer_list<int> signals) {
  impl_->stopOnSignals(signals);
}

void HttpServer::Run(unsigned threads) { impl_->run(std::max(threads, 1u)); }

void HttpServer::Stop() { impl_->stop(); }

std::size_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<std::size_t>::max()
                                         : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace cmd::devservice
