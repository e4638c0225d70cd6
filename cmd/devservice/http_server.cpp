#include "cmd/devservice/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "pkg/cli/records.h"

namespace cmd::devservice {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Threads started on demand, one per queued connection while under the limit; a thread that has
// had nothing to do for a while ends, so a burst of connections leaves no crowd of threads behind.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

  void enqueue(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (jobs_.size() <= idle_) {
      wake_.notify_one();
    } else if (threads_ < limit_) {
      ++threads_;
      std::thread([this] { work(); }).detach();
    }
  }

  // Runs what is queued, then returns once every thread has ended.
  void shutdown() override {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    ended_.wait(lock, [this] { return threads_ == 0; });
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!jobs_.empty()) {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
        continue;
      }
      if (stopping_) break;
      ++idle_;
      const bool woken = wake_.wait_for(lock, 10s, [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woken) break;
    }
    // The last thing this thread does with the queue: shutdown may destroy it once the lock is
    // released.
    if (--threads_ == 0) ended_.notify_all();
  }

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

int millisecondsUntil(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Waits until the socket is ready for events; false once the deadline has passed.
bool waitFor(int socket, short events, Clock::time_point deadline) {
  for (;;) {
    const int left = millisecondsUntil(deadline);
    if (left == 0) return false;
    pollfd entry{socket, events, 0};
    const int ready = ::poll(&entry, 1, left);
    // An error or hang-up counts as ready: the read or write that follows reports it.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

std::string addressText(const sockaddr_storage& address, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  port = 0;
  if (address.ss_family == AF_INET) {
    const auto& ip4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &ip4.sin_addr, text, sizeof text);
    port = ntohs(ip4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& ip6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &ip6.sin6_addr, text, sizeof text);
    port = ntohs(ip6.sin6_port);
  }
  return text;
}

struct Endpoint {
  std::string ip;
  int port = 0;
};

// A TCP connection, with TLS over it when an SSL object is given, read and written in
// non-blocking mode against deadlines.
class Connection {
 public:
  enum class Read { Data, End, TimedOut };

  Connection(int socket, SSL* tls) : socket_(socket), tls_(tls) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      remote_.ip = addressText(address, remote_.port);
    }
    length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      local_.ip = addressText(address, local_.port);
    }
  }
  ~Connection() {
    if (tls_ != nullptr) SSL_free(tls_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int Socket() const { return socket_; }
  const Endpoint& Remote() const { return remote_; }
  const Endpoint& Local() const { return local_; }

  bool Handshake(Clock::time_point deadline) {
    if (tls_ == nullptr) return true;
    for (;;) {
      ERR_clear_error();
      const int result = SSL_accept(tls_);
      if (result == 1) return true;
      if (!waitForTLS(result, deadline)) return false;
    }
  }

  // Appends what has arrived, waiting for something until the deadline.
  Read ReadSome(std::string& into, Clock::time_point deadline) {
    char buffer[16384];
    for (;;) {
      if (tls_ != nullptr) {
        ERR_clear_error();
        const int count = SSL_read(tls_, buffer, sizeof buffer);
        if (count > 0) {
          into.append(buffer, static_cast<std::size_t>(count));
          return Read::Data;
        }
        const int error = SSL_get_error(tls_, count);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return Read::End;
        if (!waitForTLS(count, deadline)) return Read::TimedOut;
        continue;
      }
      const ssize_t count = ::recv(socket_, buffer, sizeof buffer, 0);
      if (count > 0) {
        into.append(buffer, static_cast<std::size_t>(count));
        return Read::Data;
      }
      if (count == 0) return Read::End;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Read::End;
      if (!waitFor(socket_, POLLIN, deadline)) return Read::TimedOut;
    }
  }

  bool WriteAll(const char* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
      if (tls_ != nullptr) {
        ERR_clear_error();
        const int count =
            SSL_write(tls_, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
        if (count > 0) {
          data += count;
          size -= static_cast<std::size_t>(count);
        } else if (!waitForTLS(count, deadline)) {
          return false;
        }
        continue;
      }
      const ssize_t count = ::send(socket_, data, size, MSG_NOSIGNAL);
      if (count > 0) {
        data += count;
        size -= static_cast<std::size_t>(count);
      } else if (count < 0 && errno == EINTR) {
        continue;
      } else if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ||
                 !waitFor(socket_, POLLOUT, deadline)) {
        return false;
      }
    }
    return true;
  }

  // Ends sending, then reads and drops what the peer still sends for a moment: closing with
  // unread data resets the connection, and the peer could lose the reply it has not read yet.
  void Linger() {
    if (tls_ != nullptr) {
      ERR_clear_error();
      SSL_shutdown(tls_);
    }
    ::shutdown(socket_, SHUT_WR);
    const auto deadline = Clock::now() + 2s;
    std::size_t dropped = 0;
    char buffer[16384];
    while (dropped < (16u << 20)) {
      const ssize_t count = ::recv(socket_, buffer, sizeof buffer, 0);
      if (count > 0) {
        dropped += static_cast<std::size_t>(count);
      } else if (count < 0 && errno == EINTR) {
        continue;
      } else if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ||
                 !waitFor(socket_, POLLIN, deadline)) {
        return;
      }
    }
  }

 private:
  bool waitForTLS(int result, Clock::time_point deadline) {
    switch (SSL_get_error(tls_, result)) {
      case SSL_ERROR_WANT_READ:
        return waitFor(socket_, POLLIN, deadline);
      case SSL_ERROR_WANT_WRITE:
        return waitFor(socket_, POLLOUT, deadline);
      default:
        return false;
    }
  }

  int socket_;
  SSL* tls_;
  Endpoint remote_;
  Endpoint local_;
};

// A request that the connection layer answers itself, and closes the connection after.
struct Refusal {
  int status;
  std::string message;
};

const char* reasonOf(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 415:
      return "Unsupported Media Type";
    case 417:
      return "Expectation Failed";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    default:
      return "Error";
  }
}

std::string refusalReply(const Refusal& refusal) {
  const std::string body =
      ::cli::EncodeResponse({::cli::CliError{refusal.message}, std::nullopt, "", {}});
  return "HTTP/1.1 " + std::to_string(refusal.status) + " " + reasonOf(refusal.status) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view left, std::string_view right) {
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// What reading the next request gives: a request to serve, nothing (the peer closed or stayed
// silent), or a refusal.
struct Incoming {
  enum class Kind { Request, Nothing, Refused } kind = Kind::Nothing;
  std::string text;  // the request as cpp-httplib reads it: plain head, Content-Length, body
  std::string method;
  std::string target;
  Refusal refusal{0, ""};
};

// Reads requests from a connection under the limits; bytes after one request are kept for the
// next.
class RequestReader {
 public:
  RequestReader(Connection& connection, const HttpLimits& limits, std::function<bool()> stopping)
      : connection_(connection), limits_(limits), stopping_(std::move(stopping)) {}

  Incoming Next() {
    Incoming incoming;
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
      if (headEnd != std::string::npos && headEnd + 2 > limits_.maxHead)
        headEnd = std::string::npos;
      if (headEnd != std::string::npos) break;
      if (pending_.size() > limits_.maxHead) {
        return refuse(incoming, 431,
                      "request head larger than " + std::to_string(limits_.maxHead) + " bytes");
      }
      searched = pending_.size() < 3 ? 0 : pending_.size() - 3;
      const Step step = more(headDeadline);
      if (step == Step::TimedOut && !pending_.empty()) {
        return refuse(incoming, 408, "request head not complete in time");
      }
      if (step != Step::Data) return incoming;
    }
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
      switch (connection_.ReadSome(pending_, slice)) {
        case Connection::Read::Data:
          return Step::Data;
        case Connection::Read::End:
          return Step::End;
        case Connection::Read::TimedOut:
          if (Clock::now() >= deadline) return Step::TimedOut;
          if (stopping_()) return Step::End;
          break;
      }
    }
  }

  Incoming& refuse(Incoming& incoming, int status, std::string message) {
    incoming.kind = Incoming::Kind::Refused;
    incoming.refusal = {status, std::move(message)};
    return incoming;
  }

  Incoming readBody(Incoming& incoming, const std::string& head) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < head.size();) {
      const std::size_t end = head.find("\r\n", start);
      lines.emplace_back(head.data() + start, end - start);
      start = end + 2;
    }
    const std::string_view requestLine = lines.front();
    incoming.method = std::string(requestLine.substr(0, requestLine.find(' ')));
    if (const auto space = requestLine.find(' '); space != std::string_view::npos) {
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
      const auto digits = length->substr(std::min(length->find_first_not_of('0'), length->size()));
      if (digits.size() > 9) return refuse(incoming, 413, tooLarge);
      declared = std::stoul(std::string(digits.empty() ? "0" : digits));
      if (declared > limits_.maxBody) return refuse(incoming, 413, tooLarge);
    }
    if (expectation && !equalsIgnoringCase(*expectation, "100-continue")) {
      return refuse(incoming, 417, "unsupported expectation");
    }

    const auto bodyDeadline = Clock::now() + limits_.bodyTimeout;
    if (expectation && (transferCoding || declared > 0)) {
      constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!connection_.WriteAll(kContinue.data(), kContinue.size(), bodyDeadline)) return {};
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
      body = pending_.substr(0, declared);
      pending_.erase(0, declared);
    }

    incoming.kind = Incoming::Kind::Request;
    incoming.text = std::move(forwarded);
    incoming.text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
    incoming.text += body;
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
      const std::string_view size = trim(std::string_view(line).substr(0, line.find(';')));
      if (size.empty() || size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return Refusal{400, "malformed chunked body"};
      }
      const auto digits = size.substr(std::min(size.find_first_not_of('0'), size.size()));
      if (digits.size() > 8) return Refusal{413, tooLarge};
      const std::size_t chunk = digits.empty() ? 0 : std::stoul(std::string(digits), nullptr, 16);
      if (chunk > limits_.maxBody - body.size()) return Refusal{413, tooLarge};
      if (chunk == 0) break;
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
      trailers += line.size() + 2;
      if (trailers > limits_.maxHead) return Refusal{431, "trailer fields too large"};
    }
  }

  Connection& connection_;
  const HttpLimits& limits_;
  std::function<bool()> stopping_;
  std::string pending_;
};

// One request, already read, as cpp-httplib's stream: reads come from the text, writes go to
// the connection.
class RequestStream : public httplib::Stream {
 public:
  RequestStream(Connection& connection, std::string text, Clock::time_point writeDeadline)
      : connection_(connection), text_(std::move(text)), writeDeadline_(writeDeadline) {}

  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* data, size_t size) override {
    const std::size_t count = std::min(size, text_.size() - offset_);
    std::memcpy(data, text_.data() + offset_, count);
    offset_ += count;
    return static_cast<ssize_t>(count);
  }
  ssize_t write(const char* data, size_t size) override {
    return connection_.WriteAll(data, size, writeDeadline_) ? static_cast<ssize_t>(size) : -1;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = connection_.Remote().ip;
    port = connection_.Remote().port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = connection_.Local().ip;
    port = connection_.Local().port;
  }
  socket_t socket() const override { return connection_.Socket(); }

 private:
  Connection& connection_;
  std::string text_;
  std::size_t offset_ = 0;
  Clock::time_point writeDeadline_;
};

}  // namespace

HttpServer::HttpServer(HttpLimits limits) : limits_(limits) {
  new_task_queue = [this] { return new ConnectionThreads(limits_.maxThreads); };
  // What the Keep-Alive header of each reply announces.
  set_keep_alive_max_count(limits_.maxRequestsPerConnection);
  set_keep_alive_timeout(std::max<time_t>(
      1, std::chrono::duration_cast<std::chrono::seconds>(limits_.headTimeout).count()));
}

HttpServer::~HttpServer() { SSL_CTX_free(tls_); }

bool HttpServer::UseTLS(const std::string& certificateFile, const std::string& keyFile,
                        std::string& error) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr ||
      SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(context) != 1) {
    SSL_CTX_free(context);
    ERR_clear_error();
    error = "cannot load the TLS certificate or key";
    return false;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_free(tls_);
  tls_ = context;
  return true;
}

int HttpServer::Bind(const std::string& host, int port) {
  if (port == 0) {
    port = bind_to_any_port(host);
  } else if (!bind_to_port(host, port)) {
    port = -1;
  }
  if (port > 0) ::listen(svr_sock_, SOMAXCONN);
  return port > 0 ? port : -1;
}

void HttpServer::SetLogger(httplib::Logger logger) {
  logger_ = logger;
  set_logger(std::move(logger));
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
  // Without it each small reply waits for the peer's delayed acknowledgement.
  const int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  SSL* tls = nullptr;
  if (tls_ != nullptr) {
    tls = SSL_new(tls_);
    if (tls != nullptr) SSL_set_fd(tls, sock);
  }
  if (tls_ == nullptr || tls != nullptr) {
    Connection connection(sock, tls);
    if (connection.Handshake(Clock::now() + limits_.headTimeout)) {
      RequestReader reader(connection, limits_, [this] { return svr_sock_ == INVALID_SOCKET; });
      for (std::size_t served = 0; served < limits_.maxRequestsPerConnection; ++served) {
        Incoming incoming = reader.Next();
        if (incoming.kind == Incoming::Kind::Nothing) break;
        if (incoming.kind == Incoming::Kind::Refused) {
          const std::string reply = refusalReply(incoming.refusal);
          connection.WriteAll(reply.data(), reply.size(), Clock::now() + limits_.writeTimeout);
          if (logger_) {
            httplib::Request request;
            request.method = incoming.method;
            request.path = incoming.target;
            request.remote_addr = connection.Remote().ip;
            httplib::Response response;
            response.status = incoming.refusal.status;
            logger_(request, response);
          }
          connection.Linger();
          break;
        }
        RequestStream stream(connection, std::move(incoming.text),
                             Clock::now() + limits_.writeTimeout);
        const bool last = served + 1 == limits_.maxRequestsPerConnection;
        bool closedByPeer = false;
        if (!process_request(stream, last, closedByPeer, {}) || closedByPeer) break;
      }
    }
  }
  ::close(sock);
  return true;
}

}  // namespace cmd::devservice
