// A server on 127.0.0.1 for tests of the network side: each connection runs a script of raw
// bytes, so a test can play a hostile or broken peer at the byte level, over TCP or TLS.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

// One accepted connection, plain or TLS, with the request the client sent on it.
class Connection {
 public:
  Connection(int socket, SSL* ssl) : socket_(socket), ssl_(ssl) {}
  ~Connection() { close(); }

  std::string request;

  // Sends bytes; false once the client has gone.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const long sent = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                             : ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  // Reads what arrives; empty once the client has closed.
  std::string receive() {
    char buffer[16384];
    const long got =
        ssl_ ? SSL_read(ssl_, buffer, sizeof buffer) : ::recv(socket_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  }
  // Waits until the client closes its end.
  void awaitClose() {
    while (!receive().empty()) {
    }
  }
  // Ends the connection with a reset instead of an orderly close.
  void reset() {
    linger abort{1, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close();
  }
  void close() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    ssl_ = nullptr;
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }
  int socket() const { return socket_; }

 private:
  int socket_;
  SSL* ssl_;
};

// A server on 127.0.0.1 that runs a script on each connection after reading the request (its
// head, and a body of the length the head gives), and keeps every request.
class RawServer {
 public:
  using Script = std::function<void(Connection&)>;

  explicit RawServer(Script script, SSL_CTX* tls = nullptr, bool readRequest = true)
      : script_(std::move(script)), tls_(tls), readRequest_(readRequest) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0) {
      throw std::runtime_error("test server cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  std::string url(const std::string& scheme = "http", const std::string& host = "127.0.0.1") const {
    return scheme + "://" + host + ":" + std::to_string(port_);
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int socket = ::accept(listener_, nullptr, nullptr);
      if (socket < 0) return;
      SSL* ssl = nullptr;
      if (tls_ != nullptr) {
        ssl = SSL_new(tls_);
        SSL_set_fd(ssl, socket);
        if (SSL_accept(ssl) != 1) {
          SSL_free(ssl);
          ::close(socket);
          continue;
        }
      }
      Connection connection(socket, ssl);
      if (readRequest_) {
        readRequest(connection);
        std::lock_guard lock(mutex_);
        requests_.push_back(connection.request);
      }
      script_(connection);
    }
  }
  static void readRequest(Connection& connection) {
    std::string& request = connection.request;
    std::size_t headEnd;
    while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
      const std::string more = connection.receive();
      if (more.empty()) return;
      request += more;
    }
    std::size_t length = 0;
    const auto field = request.find("Content-Length: ");
    if (field != std::string::npos && field < headEnd) {
      length = std::stoul(request.substr(field + 16));
    }
    while (request.size() < headEnd + 4 + length) {
      const std::string more = connection.receive();
      if (more.empty()) return;
      request += more;
    }
  }

  Script script_;
  SSL_CTX* tls_;
  bool readRequest_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

inline RawServer::Script answer(std::string bytes) {
  return [bytes = std::move(bytes)](Connection& connection) { connection.send(bytes); };
}

}  // namespace test_support
