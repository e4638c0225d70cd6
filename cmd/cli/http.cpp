#include "cmd/cli/http.h"

#include <stdexcept>
#include <utility>

#include "pkg/text/text.h"
#include "pkg/transport/post.h"

namespace cmd::client {

namespace {

std::ostream* traceStream(const Context& context) {
  if (context.errors == nullptr || !context.getEnv) return nullptr;
  const auto value = context.getEnv("KORVANTA_DEBUG");
  return value && *value != "0" ? context.errors : nullptr;
}

}  // namespace

transport::Options requestOptions(const Context& context) {
  return transport::Options{
      .userAgent = kUserAgent,
      .getEnv = context.getEnv,
      .trace = transport::Trace(traceStream(context), "korvanta: "),
  };
}

Attempt<HttpReply> postJSON(const Context& context, const std::string& url,
                            const std::string& token, const std::string& body) {
  if (context.transport == nullptr) throw std::logic_error("the run has no transport");
  auto reply = transport::PostJSON(*context.transport, requestOptions(context), url, token, body);
  if (!reply) return failureOf(reply.error());
  return std::move(*reply);
}

Attempt<::cli::CliResponse> postWithJSON(const Context& context, const std::string& url,
                                         const std::string& token,
                                         const ::cli::CliRequest& request) {
  auto reply = postJSON(context, url, token, ::cli::EncodeRequest(request));
  if (!reply) return failureOf(reply.error());
  auto response = ::cli::DecodeLargeResponse(std::move(reply->body));
  if (!response) {
    return failureOf("Post " + text::Quoted(urls::RedactedURL(url)) + ": invalid reply (HTTP " +
                     std::to_string(reply->status) + "): " + response.error().Message());
  }
  return std::move(*response);
}

}  // namespace cmd::client
