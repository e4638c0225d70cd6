// One HTTP exchange on the wire, behind an interface: the run's Context carries the transport, so
// the request layer above it (redirects, credentials, proxies chosen, the trace) runs the same
// against the network and against a scripted stand-in in tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/cli/context.h"
#include "cmd/cli/result.h"
#include "cmd/cli/url.h"
#include "korvanta/version.h"

namespace cmd::client {

// Every request of the client, a proxy's tunnel request included, names the client so.
inline constexpr const char* kUserAgent = "korvanta/" KORVANTA_VERSION;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named name (without regard to case), or "" when there is none.
std::string headerValue(const HeaderList& headers, std::string_view name);

// Replies larger than this, after decompression, are refused rather than held in memory.
inline constexpr uint64_t kMaxReplyBytes = 256ull << 20;

// One request with everything decided: the transport adds only Host, Content-Length and
// Connection.
struct HttpRequest {
  std::string method;  // "POST" or "GET"
  std::string url;     // the URL as given, for messages
  ParsedURL target;
  HeaderList headers;
  std::string body;
  std::optional<Proxy> proxy;

  std::string header(std::string_view name) const { return headerValue(headers, name); }
};

struct HttpReply {
  int status = 0;
  std::string reason;  // the status line's reason phrase, as the server sent it
  HeaderList headers;
  std::string body;  // decompressed

  std::string header(std::string_view name) const { return headerValue(headers, name); }
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request and reads its reply; redirects are not followed here. The error is one
  // line that starts with the layer that failed ("connect:", "proxy:", "TLS:", "write:",
  // "read:", "decode:") and does not name the URL.
  virtual Result<HttpReply> send(const Context& context, const HttpRequest& request) = 0;
};

}  // namespace cmd::client
