// The client's requests: one JSON POST with the run's credentials, redirects followed by the
// usual client rules, sent through the run's transport (transport.h).
#pragma once

#include <string>

#include "cmd/cli/context.h"
#include "cmd/cli/result.h"
#include "cmd/cli/transport.h"
#include "pkg/cli/records.h"

namespace cmd::client {

// POSTs body as JSON to url with the token as bearer and follows redirects (at most 10; 301, 302
// and 303 continue as GET without a body, 307 and 308 repeat the POST; only to http and https;
// the Authorization header only goes to the scheme, host and port it was meant for). The error
// is one line naming the request and the layer that failed.
Result<HttpReply> postJSON(const Context& context, const std::string& url, const std::string& token,
                           const std::string& body);

// One exchange request: the record sent as JSON, the reply decoded whatever its status.
Result<::cli::CliResponse> postWithJSON(const Context& context, const std::string& url,
                                        const std::string& token, const ::cli::CliRequest& request);

}  // namespace cmd::client
