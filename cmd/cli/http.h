// The client's requests: one JSON POST with the run's credentials, redirects followed by the
// usual client rules (pkg/transport), sent through the run's transport with the run's
// environment and, when KORVANTA_DEBUG is set, its trace.
#pragma once

#include <string>

#include "cmd/cli/context.h"
#include "cmd/cli/result.h"
#include "korvanta/version.h"
#include "pkg/cli/records.h"
#include "pkg/transport/transport.h"

namespace cmd::client {

// Every request of the client, a proxy's tunnel request included, names the client so.
inline constexpr const char* kUserAgent = "korvanta/" KORVANTA_VERSION;

using transport::HeaderList;
using transport::HttpReply;
using transport::HttpRequest;
using urls::Proxy;

// What the run gives each request: the user agent, the run's environment, and the trace on the
// run's error stream when KORVANTA_DEBUG is set to anything but "0".
transport::Options requestOptions(const Context& context);

// POSTs body as JSON to url with the token as bearer and follows redirects (transport::PostJSON).
// The error is one line naming the request and the layer that failed.
[[nodiscard]] Attempt<HttpReply> postJSON(const Context& context, const std::string& url,
                                          const std::string& token, const std::string& body);

// One exchange request: the record sent as JSON, the reply decoded whatever its status.
[[nodiscard]] Attempt<::cli::CliResponse> postWithJSON(const Context& context,
                                                       const std::string& url,
                                                       const std::string& token,
                                                       const ::cli::CliRequest& request);

}  // namespace cmd::client
