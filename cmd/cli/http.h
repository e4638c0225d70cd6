#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/cli/context.h"
#include "pkg/cli/records.h"

namespace cmd::cli {

// The parts of an http or https URL that a request needs.
struct ParsedURL {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // without brackets around an IPv6 address
  int port = 0;
  std::string target;  // path and query, "/" when the URL has none

  std::string hostAndPort() const;
};

// Parses an absolute http or https URL. The error is one line without the URL.
std::expected<ParsedURL, std::string> parseURL(std::string_view url);

// A proxy to send a request through.
struct Proxy {
  std::string host;
  int port = 0;
  std::string user;  // basic credentials from the proxy URL, when it has them
  std::string password;

  bool operator==(const Proxy&) const = default;
};

// The proxy for a request to url from the usual environment variables (https_proxy/HTTPS_PROXY
// for https, http_proxy/HTTP_PROXY for http, excepting no_proxy/NO_PROXY), or none. Local and
// loopback hosts are never proxied. A proxy variable that cannot be used is an error.
std::expected<std::optional<Proxy>, std::string> proxyFor(const ParsedURL& url,
                                                          const Context& context);

struct HttpReply {
  int status = 0;
  std::string reason;  // the status line's reason phrase, as the server sent it
  std::string body;
};

inline constexpr const char* kUserAgent = "korvanta/1.0.4";
// Replies larger than this, after decompression, are refused rather than held in memory.
inline constexpr uint64_t kMaxReplyBytes = 256ull << 20;

// POSTs body as JSON to url with the token as bearer and follows redirects (at most 10; 301, 302
// and 303 continue as GET without a body, 307 and 308 repeat the POST; the Authorization header
// only goes to the scheme, host and port it was meant for). The error is one line naming the
// request and the layer that failed.
std::expected<HttpReply, std::string> postJSON(const Context& context, const std::string& url,
                                               const std::string& token, const std::string& body);

// One exchange request: the record sent as JSON, the reply decoded whatever its status.
std::expected<::cli::CliResponse, std::string> postWithJSON(const Context& context,
                                                            const std::string& url,
                                                            const std::string& token,
                                                            const ::cli::CliRequest& request);

}  // namespace cmd::cli
