// The transport that goes over the network: HTTP/1.1 on Beast and Asio, TLS through the
// linked OpenSSL, trusting what SSL_CERT_FILE and SSL_CERT_DIR name in the request's
// environment, else the system's CA certificates (pkg/trust).
#pragma once

#include "pkg/transport/transport.h"

namespace transport {

// HTTP/1.1 over TCP, with TLS for https, through a proxy when the request names one. One
// connection per request. OpenSSL is set up only for an https request.
class NetworkTransport : public Transport {
 public:
  [[nodiscard]] errors::Result<HttpReply> send(const HttpRequest& request,
                                               const Options& options) override;
};

}  // namespace transport
