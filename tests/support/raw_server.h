// A server on 127.0.0.1 for tests of the network side: each connection runs a script of raw
// bytes, so a test can play a hostile or broken peer at the byte level, over TCP or TLS. Its
// connections are raw_socket.h's, with the same note on OpenSSL.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/raw_socket.h"

namespace test_support {

// A server on 127.0.0.1 that runs a script on each connection after reading the request (its
// head, and a body of the length the head gives), and keeps every request. Connections are
// served one after another, on a thread of the server's own.
class RawServer {
 public:
  using Script = std::function<void(Connection&)>;

  // Listens at once; throws std::runtime_error when it cannot. With tls, each connection's TLS
  // handshake is done before the request is read.
  explicit RawServer(Script script, SSL_CTX* tls = nullptr, bool readRequest = true);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& scheme = "http", const std::string& host = "127.0.0.1") const;
  std::vector<std::string> requests() const;

 private:
  void serve();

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

// A script that sends these bytes and ends the connection.
RawServer::Script answer(std::string bytes);

}  // namespace test_support
