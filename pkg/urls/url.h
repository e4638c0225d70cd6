// URLs as an HTTP client uses them: endpoint URLs parsed for a request, Location headers
// resolved, proxies chosen from the usual environment variables, passwords kept out of what is
// shown. Kept apart from the transport so that it compiles quickly and can be fuzzed on its own.
//
//   auto url = urls::ParseURL("https://ann:secret@example.com:8443/api?x=1");
//   if (!url) return errors::Failure(url.error());      // one line, without the URL
//   auto proxy = urls::ProxyFor(*url, getEnv);          // std::nullopt: connect directly
//   std::cerr << urls::RedactedURL(text) << '\n';        // "https://ann:***@example.com..."
//
// The functions are pure (ProxyFor reads only through getEnv) and safe on any thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/errors/errors.h"

namespace urls {

// An environment variable's value; unset and empty are both std::nullopt. An empty function
// stands for an environment with nothing set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The parts of an http or https URL that a request needs.
struct ParsedURL {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // lower case, without brackets around an IPv6 address
  int port = 0;
  std::string target;          // path and query as they stand in the URL, "/" when the URL has none
  bool hostIsAddress = false;  // an IPv4 or IPv6 address rather than a name

  // "host:port", with brackets around an IPv6 address.
  std::string hostAndPort() const;
  // "scheme://host:port": credentials go only to the origin they were given for.
  std::string origin() const;

  bool operator==(const ParsedURL&) const = default;
};

// Parses an absolute http or https URL. The error is one line without the URL.
[[nodiscard]] errors::Result<ParsedURL> ParseURL(std::string_view url);

// Resolves a Location header against the URL it came from as RFC 3986 says: dot segments
// removed, percent escapes kept as they stand, the fragment dropped. A Location that is not a URL
// reference, or that holds control characters, raw or percent-encoded, is refused; the error is
// one line and quotes the Location escaped.
[[nodiscard]] errors::Result<std::string> ResolveLocation(std::string_view base,
                                                          std::string_view location);

// A proxy to send a request through.
struct Proxy {
  std::string host;
  int port = 0;
  std::string user;  // basic credentials from the proxy URL, when it has them
  std::string password;

  std::string hostAndPort() const;
  bool operator==(const Proxy&) const = default;
};

// The proxy for a request to url from the usual environment variables (https_proxy/HTTPS_PROXY
// for https, http_proxy/HTTP_PROXY for http, excepting no_proxy/NO_PROXY: host names, domain
// suffixes, "*", addresses and address ranges in CIDR form, each optionally with a port), or
// none. Local and loopback hosts are never proxied. A proxy variable that cannot be used is an
// error naming it, its value shown without a password.
[[nodiscard]] errors::Result<std::optional<Proxy>> ProxyFor(const ParsedURL& url,
                                                            const EnvironmentLookup& getEnv);

// The URL as it may be shown: a password in it written as "***".
[[nodiscard]] std::string RedactedURL(std::string_view url);

}  // namespace urls
