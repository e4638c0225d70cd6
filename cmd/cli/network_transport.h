// The transport that goes over the network: HTTP/1.1 on Beast and Asio, TLS through the
// linked OpenSSL. main.cpp wires it into the run's Context.
#pragma once

#include "cmd/cli/transport.h"

namespace cmd::client {

// HTTP/1.1 over TCP, with TLS for https, through a proxy when the request names one. One
// connection per request. OpenSSL is set up only for an https request.
class NetworkTransport : public Transport {
 public:
  Result<HttpReply> send(const Context& context, const HttpRequest& request) override;
};

}  // namespace cmd::client
