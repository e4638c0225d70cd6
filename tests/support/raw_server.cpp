/*
 * Runs a loopback server on its own thread, which handles one client at a time. The constructor
 * binds a port and starts the thread; serve() then accepts a socket, does the TLS handshake if a
 * context was given, reads and records the request, and passes the Connection to the script. The
 * list of requests is shared with the test's thread and guarded by the mutex. The destructor sets
 * the stop flag and joins, so it waits for a script that is still running.
 */
#include "tests/support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace test_support {

namespace {

// Reads the head and a body of the length the head gives into the connection's request; stops
// early when the client closes.
void readRequest(Connection& connection) {
  // receive() takes bytes out of the connection, so the script afterwards sees only what arrives
  // later. Bytes past the body that came in the same read stay in request.
  std::string& request = connection.request;
  std::size_t headEnd;
  while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
    const std::string more = connection.receive();
    if (more.empty()) return;
    request += more;
  }
  std::size_t length = 0;
  const auto field = request.find("Content-Length: ");
  // A match beyond headEnd lies in the body and gives no length; the value starts 16 characters
  // on, the size of "Content-Length: ".
  if (field != std::string::npos && field < headEnd) {
    length = std::stoul(request.substr(field + 16));
  }
  while (request.size() < headEnd + 4 + length) {
    const std::string more = connection.receive();
    if (more.empty()) return;
    request += more;
  }
}

// The TLS server side of an accepted socket, its handshake done; null when it fails.
SSL* tlsServer(int socket, SSL_CTX* context) {
  SSL* ssl = SSL_new(context);
  if (ssl == nullptr) return nullptr;
  SSL_set_fd(ssl, socket);
  // On failure only the SSL object is freed here; the socket stays with the caller, which closes
  // it.
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return nullptr;
  }
  return ssl;
}

}  // namespace

RawServer::RawServer(Script script, SSL_CTX* tls, bool readRequest)
    : script_(std::move(script)), tls_(tls), readRequest_(readRequest) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero, so the system picks a free one and getsockname() reads it back
  // below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0) {
    ::close(listener_);
    throw std::runtime_error("test server cannot listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, since serve() uses the listener and the other members at once.
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  // The join comes before the close, so the thread cannot call accept() on a descriptor number
  // that has been given to something else.
  thread_.join();
  ::close(listener_);
}

std::string RawServer::url(const std::string& scheme, const std::string& host) const {
  return scheme + "://" + host + ":" + std::to_string(port_);
}

std::vector<std::string> RawServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawServer::serve() {
  while (!stopping_) {
    const int socket = ::accept(listener_, nullptr, nullptr);
    if (socket < 0) return;
    SSL* ssl = nullptr;
    if (tls_ != nullptr && (ssl = tlsServer(socket, tls_)) == nullptr) {
      ::close(socket);
      continue;
    }
    // Owns the socket and SSL object for this turn of the loop, so the connection closes as soon
    // as the script returns.
    Connection connection(socket, ssl);
    if (readRequest_) {
      readRequest(connection);
      // Recorded before the script runs, so a test that has its answer also finds the request in
      // requests(). The lock ends with this block and is not held during the script.
      std::lock_guard lock(mutex_);
      requests_.push_back(connection.request);
    }
    script_(connection);
  }
}

RawServer::Script answer(std::string bytes) {
  return [bytes = std::move(bytes)](Connection& connection) { connection.send(bytes); };
}

}  // namespace test_support
