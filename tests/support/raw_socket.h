#pragma once

// Test support: a TCP connection on 127.0.0.1 that speaks raw bytes, plain or TLS, from either
// end, for tests that play a hostile, slow or busy peer; and the reading of one HTTP reply from
// it. Every read and write blocks. RawServer (raw_server.h) hands its scripts one; a test that
// plays the client makes one with Connection::to:
//
//   auto client = test_support::Connection::to(port);
//   client.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
//   std::optional<test_support::Reply> reply = client.readReply();
//
// The TLS calls are resolved by the OpenSSL the test links: the client's static one
// (korvanta::client_tls) or the system's (OpenSSL::SSL), never both in one program.

#include <openssl/ssl.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// send(2) on a socket whose peer may have gone: the write fails with EPIPE instead of ending the
// test with SIGPIPE (MSG_NOSIGNAL where the system has it, SO_NOSIGPIPE on the socket on Darwin).
long sendWithoutSignal(int socket, std::string_view bytes);

// One HTTP reply as it arrived.
struct Reply {
  int status = 0;
  std::string head;  // the status line and header fields, each line ending in CRLF
  std::string body;

  // The value of the first header field of that name (compared without case), blanks around it
  // removed; nothing when there is no such field.
  std::optional<std::string> header(std::string_view name) const;
};

class Connection {
 public:
  // How long a client's read or write may block before it gives up as if the peer had gone,
  // only so that a broken peer fails a test instead of hanging it.
  static constexpr std::chrono::seconds kClientGuard{10};

  // Connects to 127.0.0.1:port, over TLS when tls is given (the context's verification
  // settings apply, and the peer's certificate must name 127.0.0.1). Whether it worked is
  // connected().
  static Connection to(int port, SSL_CTX* tls = nullptr);

  // Takes over an accepted socket and, for TLS, the SSL object over it after its handshake.
  Connection(int socket, SSL* ssl);
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // On a server's connection: the request the client sent, when the server reads it.
  std::string request;

  bool connected() const { return socket_ >= 0; }
  int socket() const { return socket_; }

  // Sends bytes; false once the peer has gone.
  bool send(std::string_view bytes);
  // Reads what arrives; empty once the peer has closed (or the guard gave up).
  std::string receive();
  // What arrives until the peer closes.
  std::string readToEnd();
  // What arrives up to and including wanted, or until the peer closes or the guard gives up;
  // bytes after wanted are kept for the next read.
  std::string readUntil(std::string_view wanted);
  // Waits until the peer closes its end.
  void awaitClose();
  // One reply: its head, then a body of the length it gives (none for 1xx, 204 and 304), or up
  // to the end of the connection when it gives none. Bytes after it are kept for the next read.
  // Nothing when the connection ends first or the reply is not HTTP/1.x.
  std::optional<Reply> readReply();

  // Ends the connection with a reset instead of an orderly close.
  void reset();
  void close();

 private:
  bool readMore();

  int socket_;
  SSL* ssl_;
  std::string pending_;  // read but not yet handed out
};

}  // namespace test_support
