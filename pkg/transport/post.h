// A JSON POST with a bearer token, redirects followed by the usual client rules, sent through
// a transport (transport.h).
//
//   transport::NetworkTransport network;
//   auto reply = transport::PostJSON(network, options, "https://svc.example/api", token, json);
//   if (!reply) report(reply.error().Message());   // 'Post "https://svc.example/api": ...'
//   else use(reply->status, reply->body);
//
// Safe on several threads at once when the transport is.
#pragma once

#include <string>

#include "pkg/errors/errors.h"
#include "pkg/transport/transport.h"

namespace transport {

// POSTs body as JSON to url with the token as bearer and follows redirects (at most 10; 301, 302
// and 303 continue as GET without a body, 307 and 308 repeat the POST; only to http and https;
// the Authorization header only goes to the scheme, host and port it was meant for). The error
// is one line naming the request and the layer that failed.
[[nodiscard]] errors::Result<HttpReply> PostJSON(Transport& transport, const Options& options,
                                                 const std::string& url, const std::string& token,
                                                 const std::string& body);

}  // namespace transport
