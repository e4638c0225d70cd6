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
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "cmd/devservice/request_reader.h"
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
class Connection : public ByteStream {
 public:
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
  ~Connection() override {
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
  Read ReadSome(std::string& into, Clock::time_point deadline) override {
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

  bool WriteAll(std::string_view text, Clock::time_point deadline) override {
    const char* data = text.data();
    std::size_t size = text.size();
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
    return connection_.WriteAll({data, size}, writeDeadline_) ? static_cast<ssize_t>(size) : -1;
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
          connection.WriteAll(reply, Clock::now() + limits_.writeTimeout);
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
