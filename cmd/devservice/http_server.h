// The stand-in service's HTTP(S) server: cpp-httplib's routing and replies behind a connection
// layer of its own that holds every request to fixed limits before a handler sees it.
//
// The layer reads each request's head and body itself, so that:
//   - a head must be complete within a time bound from when the connection is ready for it (a
//     peer sending a byte a second is answered 408 and dropped);
//   - a body, with a length or chunked, is at most a fixed size, enforced while reading (413 at
//     once for a larger Content-Length, before any of the body arrives);
//   - bodies with a content coding are refused (415): no handler takes one, and inflating them
//     has no bound;
//   - each connection has a thread of its own, started on demand, so clients that trickle hold
//     only their own threads and never the ones that serve others.
// What passes is handed to cpp-httplib as a plain request with a Content-Length, and its reply is
// written back through the same connection, over TCP or TLS.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <string>

#include "cmd/devservice/request_reader.h"

namespace cmd::devservice {

class HttpServer : public httplib::Server {
 public:
  explicit HttpServer(HttpLimits limits = {});
  ~HttpServer() override;
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Serves HTTPS with this certificate chain and private key (PEM files); false with a message
  // when they cannot be loaded. Call before listening.
  bool UseTLS(const std::string& certificateFile, const std::string& keyFile, std::string& error);

  // Binds as cpp-httplib does (port 0 picks a free one), with a queue of pending connections
  // long enough for a burst of them: cpp-httplib's own holds five, and connections beyond it wait
  // a second or more for the kernel to retry. The port, or -1 when it cannot bind.
  int Bind(const std::string& host, int port);

  // One call per request, the refused ones included (cpp-httplib's logger sees only the others).
  void SetLogger(httplib::Logger logger);

 private:
  bool process_and_close_socket(socket_t sock) override;

  HttpLimits limits_;
  SSL_CTX* tls_ = nullptr;
  httplib::Logger logger_;
};

}  // namespace cmd::devservice
