#include "cmd/cli/http.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "cmd/cli/trace.h"
#include "pkg/text/text.h"

namespace cmd::client {

namespace {

constexpr int kMaxRedirects = 10;

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A header value must not end the header line early or hide a second header in it.
bool isValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

// How an error names the request: 'Post "URL": ', the URL without a password.
std::string requestLabel(const std::string& method, const std::string& url) {
  return (method == "POST" ? "Post " : "Get ") + text::Quoted(redactedURL(url)) + ": ";
}

void traceRequest(const Trace& trace, const HttpRequest& request) {
  trace.line(request.method + " " + redactedURL(request.url));
  for (const auto& [name, value] : request.headers) {
    trace.line("> " + name + ": " + (name == "Authorization" ? "Bearer ***" : value));
  }
  if (!request.body.empty()) trace.line("> (" + std::to_string(request.body.size()) + " bytes)");
  trace.line(request.proxy ? "proxy: " + request.proxy->hostAndPort() +
                                 (request.proxy->user.empty() ? "" : " (with credentials)")
                           : "proxy: none");
}

// One request of a chain of redirects: where it goes and how.
struct Hop {
  std::string url;
  std::string method;
};

// The request for one hop, everything decided. firstOrigin is the origin the token was given
// for ("" on the first hop): credentials stay with it.
Result<HttpRequest> buildRequest(const Context& context, const Hop& hop, const std::string& token,
                                 const std::string& body, const std::string& firstOrigin) {
  auto parsed = parseURL(hop.url);
  if (!parsed) return std::unexpected(parsed.error());
  if (!isValidHeaderValue(token)) {
    return std::unexpected("the token holds a character not allowed in a header");
  }
  auto proxy = proxyFor(*parsed, context);
  if (!proxy) return std::unexpected(proxy.error());

  HttpRequest request{hop.method, hop.url, *parsed, {}, "", *proxy};
  request.headers = {{"User-Agent", kUserAgent}, {"Accept-Encoding", "gzip, deflate"}};
  if (hop.method == "POST") {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body;
  }
  if (firstOrigin.empty() || parsed->origin() == firstOrigin) {
    request.headers.emplace_back("Authorization", "Bearer " + token);
  }
  return request;
}

// The hop a redirect leads to: the Location resolved against the URL it came from, only to
// http or https; 301, 302 and 303 continue as GET without a body.
Result<Hop> redirectedHop(const Hop& hop, int status, const std::string& location) {
  auto next = resolveLocation(hop.url, location);
  if (!next) return std::unexpected(next.error());
  const std::string scheme = text::AsciiLower(next->substr(0, next->find(':')));
  if (scheme != "http" && scheme != "https") {
    return std::unexpected("redirect to an unsupported protocol scheme " + text::Quoted(scheme));
  }
  const bool asGet = status == 301 || status == 302 || status == 303;
  return Hop{std::move(*next), asGet ? "GET" : hop.method};
}

}  // namespace

std::string headerValue(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (text::EqualsIgnoringCase(key, name)) return value;
  }
  return "";
}

Result<HttpReply> postJSON(const Context& context, const std::string& url, const std::string& token,
                           const std::string& body) {
  if (context.transport == nullptr) throw std::logic_error("the run has no transport");
  const Trace trace(context);
  Hop hop{url, "POST"};
  std::string firstOrigin;
  for (int redirects = 0;; ++redirects) {
    const std::string label = requestLabel(hop.method, hop.url);
    auto request = buildRequest(context, hop, token, body, firstOrigin);
    if (!request) return std::unexpected(label + request.error());
    if (firstOrigin.empty()) firstOrigin = request->target.origin();
    if (trace) traceRequest(trace, *request);
    auto reply = context.transport->send(context, *request);
    if (!reply) return std::unexpected(label + reply.error());

    // A redirect without a Location is the final reply, as it stands.
    const std::string location = isRedirect(reply->status) ? reply->header("Location") : "";
    if (location.empty()) return reply;
    if (redirects == kMaxRedirects) {
      return std::unexpected(label + "stopped after " + std::to_string(kMaxRedirects) +
                             " redirects");
    }
    auto next = redirectedHop(hop, reply->status, location);
    if (!next) return std::unexpected(label + next.error());
    if (trace) {
      trace.line("redirect: HTTP " + std::to_string(reply->status) + " to " +
                 redactedURL(next->url) + " as " + next->method);
    }
    hop = std::move(*next);
  }
}

Result<::cli::CliResponse> postWithJSON(const Context& context, const std::string& url,
                                        const std::string& token,
                                        const ::cli::CliRequest& request) {
  auto reply = postJSON(context, url, token, ::cli::EncodeRequest(request));
  if (!reply) return std::unexpected(reply.error());
  auto response = ::cli::DecodeLargeResponse(std::move(reply->body));
  if (!response) {
    return std::unexpected("Post " + text::Quoted(redactedURL(url)) + ": invalid reply (HTTP " +
                           std::to_string(reply->status) + "): " + response.error());
  }
  return response;
}

}  // namespace cmd::client
