// Test support: one JSON POST through the whole request layer with the network transport
// (pkg/transport), in an environment of the test's choosing, as the client sends it. With
// KORVANTA_DEBUG in that environment the trace is kept, as the client would print it.
#pragma once

#include <expected>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "korvanta/version.h"
#include "pkg/transport/network_transport.h"
#include "pkg/transport/post.h"
#include "tests/support/environment.h"

namespace test_support {

struct NetworkPost {
  std::expected<transport::HttpReply, std::string> reply;  // the error as its message
  std::string trace;
};

inline NetworkPost postThroughNetwork(const std::string& url,
                                      const std::map<std::string, std::string>& environment,
                                      const std::string& token, const std::string& body) {
  transport::NetworkTransport network;
  std::ostringstream traced;
  const transport::Options options{
      .userAgent = "korvanta/" KORVANTA_VERSION,
      .getEnv = lookupIn(environment),
      .trace = transport::Trace(environment.contains("KORVANTA_DEBUG") ? &traced : nullptr,
                                "korvanta: "),
  };
  auto reply = transport::PostJSON(network, options, url, token, body);
  if (!reply) return {std::unexpected(reply.error().Message()), traced.str()};
  return {std::move(*reply), traced.str()};
}

}  // namespace test_support
