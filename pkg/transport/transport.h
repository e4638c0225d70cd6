// One HTTP exchange on the wire, behind an interface, so that the request layer above it
// (redirects, credentials, proxies chosen, the trace: post.h) runs the same against the network
// (network_transport.h) and against a scripted stand-in in tests.
//
//   transport::NetworkTransport network;
//   transport::Options options{.userAgent = "korvanta/1.0", .getEnv = lookup};
//   auto reply = network.send(request, options);
//   if (!reply) report(reply.error().Message());   // "connect: ...", "TLS: ...", ...
//
// A transport holds no state between requests; one value may send on several threads at once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errors/errors.h"
#include "pkg/transport/trace.h"
#include "pkg/urls/url.h"

namespace transport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named name (without regard to case), or "" when there is none.
[[nodiscard]] std::string HeaderValue(const HeaderList& headers, std::string_view name);

// Replies larger than this, after decompression, are refused rather than held in memory.
inline constexpr uint64_t kMaxReplyBytes = 256ull << 20;

// What a request is given from outside.
struct Options {
  // Every request, a proxy's tunnel request included, names the client so.
  std::string userAgent;
  // The environment: the proxy variables, SSL_CERT_FILE and SSL_CERT_DIR.
  urls::EnvironmentLookup getEnv;
  // Where each step is shown; off unless given a sink.
  Trace trace;
};

// One request with everything decided: the transport adds only Host, Content-Length and
// Connection.
struct HttpRequest {
  std::string method;  // "POST" or "GET"
  std::string url;     // the URL as given, for messages
  urls::ParsedURL target;
  HeaderList headers;
  std::string body;
  std::optional<urls::Proxy> proxy;

  std::string header(std::string_view name) const { return HeaderValue(headers, name); }
};

struct HttpReply {
  int status = 0;
  std::string reason;  // the status line's reason phrase, as the server sent it
  HeaderList headers;
  std::string body;  // decompressed

  std::string header(std::string_view name) const { return HeaderValue(headers, name); }
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request and reads its reply; redirects are not followed here. The error is one
  // line that starts with the layer that failed ("connect:", "proxy:", "TLS:", "write:",
  // "read:", "decode:") and does not name the URL.
  [[nodiscard]] virtual errors::Result<HttpReply> send(const HttpRequest& request,
                                                       const Options& options) = 0;
};

}  // namespace transport
