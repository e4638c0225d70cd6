#include "cmd/cli/http.h"

#include <algorithm>
#include <cctype>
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

}  // namespace

std::string headerValue(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return "";
}

std::expected<HttpReply, std::string> postJSON(const Context& context, const std::string& url,
                                               const std::string& token, const std::string& body) {
  if (context.transport == nullptr) throw std::logic_error("the run has no transport");
  const Trace trace(context);
  std::string current = url;
  std::string method = "POST";
  std::string firstOrigin;
  for (int redirects = 0;; ++redirects) {
    const std::string label = requestLabel(method, current);
    auto parsed = parseURL(current);
    if (!parsed) return std::unexpected(label + parsed.error());
    if (firstOrigin.empty()) firstOrigin = parsed->origin();
    if (!isValidHeaderValue(token)) {
      return std::unexpected(label + "the token holds a character not allowed in a header");
    }
    auto proxy = proxyFor(*parsed, context);
    if (!proxy) return std::unexpected(label + proxy.error());

    HttpRequest request{method, current, *parsed, {}, "", *proxy};
    request.headers = {{"User-Agent", kUserAgent}, {"Accept-Encoding", "gzip, deflate"}};
    if (method == "POST") {
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = body;
    }
    // Credentials stay with the origin they were given for.
    if (parsed->origin() == firstOrigin) {
      request.headers.emplace_back("Authorization", "Bearer " + token);
    }
    if (trace) traceRequest(trace, request);
    auto reply = context.transport->send(context, request);
    if (!reply) return std::unexpected(label + reply.error());

    // A redirect without a Location is the final reply, as it stands.
    const std::string location = isRedirect(reply->status) ? reply->header("Location") : "";
    if (location.empty()) return reply;
    if (redirects == kMaxRedirects) {
      return std::unexpected(label + "stopped after " + std::to_string(kMaxRedirects) +
                             " redirects");
    }
    auto next = resolveLocation(current, location);
    if (!next) return std::unexpected(label + next.error());
    std::string scheme = next->substr(0, next->find(':'));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "http" && scheme != "https") {
      return std::unexpected(label + "redirect to an unsupported protocol scheme " +
                             text::Quoted(scheme));
    }
    if (reply->status == 301 || reply->status == 302 || reply->status == 303) method = "GET";
    if (trace) {
      trace.line("redirect: HTTP " + std::to_string(reply->status) + " to " + redactedURL(*next) +
                 " as " + method);
    }
    current = std::move(*next);
  }
}

std::expected<::cli::CliResponse, std::string> postWithJSON(const Context& context,
                                                            const std::string& url,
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
