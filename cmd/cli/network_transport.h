#pragma once

#include "cmd/cli/transport.h"

namespace cmd::client {

// HTTP/1.1 over TCP, with TLS for https, through a proxy when the request names one. One
// connection per request. OpenSSL is set up only for an https request.
class NetworkTransport : public Transport {
 public:
  std::expected<HttpReply, std::string> send(const Context& context,
                                             const HttpRequest& request) override;
};

}  // namespace cmd::client
