#include "pkg/transport/post.h"

#include <algorithm>
#include <chrono>

#include "pkg/text/text.h"

namespace transport {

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
  return (method == "POST" ? "Post " : "Get ") + text::Quoted(urls::RedactedURL(url)) + ": ";
}

void traceRequest(const Trace& trace, const HttpRequest& request) {
  trace.line(request.method + " " + urls::RedactedURL(request.url));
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
errors::Result<HttpRequest> buildRequest(const Options& options, const Hop& hop,
                                         const std::string& token, const std::string& body,
                                         const std::string& firstOrigin) {
  auto parsed = urls::ParseURL(hop.url);
  if (!parsed) return errors::Failure(parsed.error());
  if (!isValidHeaderValue(token)) {
    return errors::Failure(errors::Error("the token holds a character not allowed in a header"));
  }
  auto proxy = urls::ProxyFor(*parsed, options.getEnv);
  if (!proxy) return errors::Failure(proxy.error());

  HttpRequest request{hop.method, hop.url, *parsed, {}, "", *proxy};
  request.headers = {{"User-Agent", options.userAgent}, {"Accept-Encoding", "gzip, deflate"}};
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
errors::Result<Hop> redirectedHop(const Hop& hop, int status, const std::string& location) {
  auto next = urls::ResolveLocation(hop.url, location);
  if (!next) return errors::Failure(next.error());
  const std::string scheme = text::AsciiLower(next->substr(0, next->find(':')));
  if (scheme != "http" && scheme != "https") {
    return errors::Failure(
        errors::Error("redirect to an unsupported protocol scheme " + text::Quoted(scheme)));
  }
  const bool asGet = status == 301 || status == 302 || status == 303;
  return Hop{std::move(*next), asGet ? "GET" : hop.method};
}

}  // namespace

std::string HeaderValue(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (text::EqualsIgnoringCase(key, name)) return value;
  }
  return "";
}

errors::Result<HttpReply> PostJSON(Transport& transport, const Options& options,
                                   const std::string& url, const std::string& token,
                                   const std::string& body) {
  const Trace& trace = options.trace;
  Hop hop{url, "POST"};
  std::string firstOrigin;
  for (int redirects = 0;; ++redirects) {
    const std::string label = requestLabel(hop.method, hop.url);
    auto request = buildRequest(options, hop, token, body, firstOrigin);
    if (!request) return errors::Failure(errors::Error(label + request.error().Message()));
    if (firstOrigin.empty()) firstOrigin = request->target.origin();
    if (trace) traceRequest(trace, *request);
    auto reply = transport.send(*request, options);
    if (!reply) return errors::Failure(errors::Error(label + reply.error().Message()));

    // A redirect without a Location is the final reply, as it stands.
    const std::string location = isRedirect(reply->status) ? reply->header("Location") : "";
    if (location.empty()) return reply;
    if (redirects == kMaxRedirects) {
      return errors::Failure(
          errors::Error(label + "stopped after " + std::to_string(kMaxRedirects) + " redirects"));
    }
    auto next = redirectedHop(hop, reply->status, location);
    if (!next) return errors::Failure(errors::Error(label + next.error().Message()));
    if (trace) {
      trace.line("redirect: HTTP " + std::to_string(reply->status) + " to " +
                 urls::RedactedURL(next->url) + " as " + next->method);
    }
    hop = std::move(*next);
  }
}

}  // namespace transport
