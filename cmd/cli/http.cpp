#include "cmd/cli/http.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace cmd::cli {

namespace {

constexpr int kMaxRedirects = 10;
constexpr time_t kConnectTimeoutSeconds = 30;
// A service command may run long: this bounds only a silence on the connection, not the request.
constexpr time_t kIdleTimeoutSeconds = 3600;

std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool isSchemeCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// The scheme at the start of a URL ("http" for "http://x"), or nothing when it has none.
std::optional<std::string> schemeOf(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return std::nullopt;
  if (!std::all_of(url.begin(), url.begin() + colon, isSchemeCharacter)) return std::nullopt;
  return lowerCase(url.substr(0, colon));
}

std::string percentEncodeNonASCII(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[at + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[at + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(at + 1, 2)), nullptr, 16));
      at += 2;
    } else {
      out += text[at];
    }
  }
  return out;
}

std::optional<int> parsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

struct Authority {
  std::string userInfo;
  std::string host;
  std::optional<int> port;
};

std::expected<Authority, std::string> parseAuthority(std::string_view authority) {
  Authority parsed;
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    parsed.userInfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view portText;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("invalid host");
    parsed.host = std::string(authority.substr(1, close - 1));
    const auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::unexpected("invalid host");
      hasPort = true;
      portText = rest.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    parsed.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
  }
  if (parsed.host.empty()) return std::unexpected("missing host");
  for (unsigned char c : parsed.host) {
    if (!std::isalnum(c) && c != '-' && c != '.' && c != '_' && c != ':' && c != '%') {
      return std::unexpected("invalid host");
    }
  }
  parsed.host = lowerCase(parsed.host);
  // An empty port after the colon means the default one.
  if (hasPort && !portText.empty()) {
    parsed.port = parsePort(portText);
    if (!parsed.port) return std::unexpected("invalid port \"" + std::string(portText) + "\"");
  }
  return parsed;
}

std::string originOf(const ParsedURL& url) { return url.scheme + "://" + url.hostAndPort(); }

// Resolves a Location header against the URL it came from.
std::string resolveLocation(const ParsedURL& base, std::string_view location) {
  if (schemeOf(location)) return std::string(location);
  if (location.starts_with("//")) return base.scheme + ":" + std::string(location);
  if (location.starts_with("/")) return originOf(base) + std::string(location);
  const std::string path = base.target.substr(0, base.target.find('?'));
  if (location.starts_with("?")) return originOf(base) + path + std::string(location);
  if (location.empty()) return originOf(base) + base.target;
  return originOf(base) + path.substr(0, path.rfind('/') + 1) + std::string(location);
}

bool isLoopback(const std::string& host) {
  if (host == "localhost" || host.ends_with(".localhost") || host == "::1") return true;
  unsigned char address[4];
  return inet_pton(AF_INET, host.c_str(), address) == 1 && address[0] == 127;
}

std::optional<std::string> firstSet(const Context& context, const char* lower, const char* upper) {
  if (!context.getEnv) return std::nullopt;
  if (auto value = context.getEnv(lower)) return value;
  return context.getEnv(upper);
}

// Whether a no_proxy list (comma separated: host names, domain suffixes, "*", each optionally
// with a port) exempts the URL's host.
bool exemptFromProxy(const ParsedURL& url, std::string_view list) {
  size_t start = 0;
  while (start <= list.size()) {
    auto end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string entry = lowerCase(list.substr(start, end - start));
    start = end + 1;
    entry.erase(0, entry.find_first_not_of(" \t"));
    entry.erase(entry.find_last_not_of(" \t") + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::optional<int> port;
    const auto colon = entry.rfind(':');
    if (colon != std::string::npos && entry.find(':') == colon) {
      port = parsePort(std::string_view(entry).substr(colon + 1));
      entry.erase(colon);
    }
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') {
      entry = entry.substr(1, entry.size() - 2);
    }
    if (entry.starts_with("*.")) entry.erase(0, 1);
    if (entry.starts_with(".")) entry.erase(0, 1);
    if (port && *port != url.port) continue;
    if (url.host == entry || url.host.ends_with("." + entry)) return true;
  }
  return false;
}

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

std::string openSSLReason() {
  const unsigned long code = ERR_peek_last_error();
  if (code == 0) return "";
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : "";
}

// The layer that failed and why, for a transport error of the library.
std::string describeFailure(httplib::Error error, const ParsedURL& url, const Proxy* proxy,
                            long verifyResult) {
  const std::string where =
      proxy ? "proxy " + proxy->host + ":" + std::to_string(proxy->port) : url.hostAndPort();
  switch (error) {
    case httplib::Error::Connection:
      return "connect: cannot connect to " + where;
    case httplib::Error::ConnectionTimeout:
      return "connect: no connection to " + where + " within " +
             std::to_string(kConnectTimeoutSeconds) + " seconds";
    case httplib::Error::BindIPAddress:
      return "connect: cannot bind a local address";
    case httplib::Error::Read:
      return "read: the connection ended before a complete reply";
    case httplib::Error::Write:
      return "write: the connection ended while sending the request";
    case httplib::Error::SSLConnection: {
      const std::string reason = openSSLReason();
      return "TLS: handshake failed" + (reason.empty() ? "" : ": " + reason);
    }
    case httplib::Error::SSLLoadingCerts: {
      const std::string reason = openSSLReason();
      return "TLS: cannot load the CA certificates" + (reason.empty() ? "" : ": " + reason);
    }
    case httplib::Error::SSLServerVerification:
      if (verifyResult != X509_V_OK) {
        return std::string("TLS: certificate verify failed: ") +
               X509_verify_cert_error_string(verifyResult);
      }
      return "TLS: certificate verify failed: the certificate is not valid for " + url.host;
    case httplib::Error::Compression:
      return "read: cannot decompress the reply";
    case httplib::Error::Canceled:
      return "read: the reply is larger than " + std::to_string(kMaxReplyBytes >> 20) + " MiB";
    default:
      return "request failed: " + httplib::to_string(error);
  }
}

bool isValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

void trustSystemStore(httplib::SSLClient& client, const Context& context) {
  // The hashed directory is searched lazily, certificate by certificate; loading a bundle file
  // parses every certificate in it, which dominates a short run, so a file is read only when
  // SSL_CERT_FILE names one.
  const auto file = context.getEnv ? context.getEnv("SSL_CERT_FILE") : std::nullopt;
  const auto directory = context.getEnv ? context.getEnv("SSL_CERT_DIR") : std::nullopt;
  const std::string defaultDirectory = X509_get_default_cert_dir();
  const std::string searchDirectory = directory.value_or(defaultDirectory);
  if (file) {
    SSL_CTX_load_verify_locations(client.ssl_context(), nullptr, searchDirectory.c_str());
    client.set_ca_cert_path(*file, "");
  } else {
    client.set_ca_cert_path("", searchDirectory);
  }
}

enum class Method { Post, Get };

// One request without redirects.
std::expected<HttpReply, std::string> sendOnce(const Context& context, const ParsedURL& url,
                                               Method method, const std::string& body,
                                               const std::optional<std::string>& authorization,
                                               const std::optional<Proxy>& proxy,
                                               std::string& location) {
  std::unique_ptr<httplib::ClientImpl> client;
  httplib::SSLClient* tlsClient = nullptr;
  if (url.scheme == "https") {
    if (auto file = context.getEnv ? context.getEnv("SSL_CERT_FILE") : std::nullopt) {
      if (::access(file->c_str(), R_OK) != 0) {
        return std::unexpected("TLS: cannot read the CA certificates in SSL_CERT_FILE " + *file +
                               ": " + std::strerror(errno));
      }
    }
    auto secure = std::make_unique<httplib::SSLClient>(url.host, url.port);
    tlsClient = secure.get();
    trustSystemStore(*secure, context);
    secure->enable_server_certificate_verification(true);
    client = std::move(secure);
  } else {
    client = std::make_unique<httplib::ClientImpl>(url.host, url.port);
  }
  client->set_tcp_nodelay(true);
  client->set_connection_timeout(kConnectTimeoutSeconds);
  client->set_read_timeout(kIdleTimeoutSeconds);
  client->set_write_timeout(kIdleTimeoutSeconds);
  client->set_url_encode(false);
  client->set_follow_location(false);
  client->set_decompress(true);
  if (proxy) {
    client->set_proxy(proxy->host, proxy->port);
    if (!proxy->user.empty()) client->set_proxy_basic_auth(proxy->user, proxy->password);
  }

  httplib::Request request;
  request.method = method == Method::Post ? "POST" : "GET";
  request.path = url.target;
  request.headers = {{"User-Agent", kUserAgent}, {"Accept-Encoding", "gzip, deflate"}};
  if (method == Method::Post) {
    request.headers.emplace("Content-Type", "application/json");
    request.body = body;
  }
  if (authorization) request.headers.emplace("Authorization", *authorization);

  std::string replyBody;
  request.content_receiver = [&replyBody](const char* data, size_t length, uint64_t, uint64_t) {
    if (replyBody.size() + length > kMaxReplyBytes) return false;
    replyBody.append(data, length);
    return true;
  };

  ERR_clear_error();
  auto result = client->send(request);
  if (!result) {
    return std::unexpected(
        describeFailure(result.error(), url, proxy ? &*proxy : nullptr,
                        tlsClient ? tlsClient->get_openssl_verify_result() : X509_V_OK));
  }
  location = result->get_header_value("Location");
  return HttpReply{result->status, result->reason, std::move(replyBody)};
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string ParsedURL::hostAndPort() const {
  const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return shownHost + ":" + std::to_string(port);
}

std::expected<ParsedURL, std::string> parseURL(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return std::unexpected("invalid character in URL");
  }
  const auto scheme = schemeOf(url);
  if (!scheme || url.substr(scheme->size(), 3) != "://") {
    if (scheme && *scheme != "http" && *scheme != "https") {
      return std::unexpected("unsupported protocol scheme " + inQuotes(*scheme));
    }
    return std::unexpected("missing protocol scheme (the URL must start with http:// or https://)");
  }
  if (*scheme != "http" && *scheme != "https") {
    return std::unexpected("unsupported protocol scheme " + inQuotes(*scheme));
  }
  std::string_view rest = url.substr(scheme->size() + 3);
  const auto fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  const auto pathStart = rest.find_first_of("/?");
  auto authority = parseAuthority(rest.substr(0, pathStart));
  if (!authority) return std::unexpected(authority.error());

  ParsedURL parsed;
  parsed.scheme = *scheme;
  parsed.host = authority->host;
  parsed.port = authority->port.value_or(parsed.scheme == "https" ? 443 : 80);
  parsed.target =
      pathStart == std::string_view::npos ? "/" : percentEncodeNonASCII(rest.substr(pathStart));
  if (parsed.target.front() == '?') parsed.target.insert(0, "/");
  return parsed;
}

std::expected<std::optional<Proxy>, std::string> proxyFor(const ParsedURL& url,
                                                          const Context& context) {
  if (isLoopback(url.host)) return std::nullopt;
  const auto setting = url.scheme == "https" ? firstSet(context, "https_proxy", "HTTPS_PROXY")
                                             : firstSet(context, "http_proxy", "HTTP_PROXY");
  if (!setting) return std::nullopt;
  if (const auto exempt = firstSet(context, "no_proxy", "NO_PROXY")) {
    if (exemptFromProxy(url, *exempt)) return std::nullopt;
  }
  std::string_view text = *setting;
  const auto scheme = schemeOf(text);
  if (scheme && text.substr(scheme->size(), 3) == "://") {
    if (*scheme != "http") {
      return std::unexpected("proxy " + inQuotes(*setting) + ": unsupported proxy scheme " +
                             inQuotes(*scheme));
    }
    text.remove_prefix(scheme->size() + 3);
  }
  text = text.substr(0, text.find_first_of("/?#"));
  auto authority = parseAuthority(text);
  if (!authority) return std::unexpected("proxy " + inQuotes(*setting) + ": " + authority.error());
  Proxy proxy{authority->host, authority->port.value_or(80), "", ""};
  if (!authority->userInfo.empty()) {
    const auto colon = authority->userInfo.find(':');
    proxy.user = percentDecode(authority->userInfo.substr(0, colon));
    if (colon != std::string::npos) {
      proxy.password = percentDecode(authority->userInfo.substr(colon + 1));
    }
  }
  return proxy;
}

std::expected<HttpReply, std::string> postJSON(const Context& context, const std::string& url,
                                               const std::string& token, const std::string& body) {
  std::string current = url;
  Method method = Method::Post;
  std::optional<ParsedURL> first;
  const std::string authorization = "Bearer " + token;
  for (int redirects = 0;; ++redirects) {
    const std::string label =
        (method == Method::Post ? "Post " : "Get ") + inQuotes(current) + ": ";
    auto parsed = parseURL(current);
    if (!parsed) return std::unexpected(label + parsed.error());
    if (!first) first = *parsed;
    if (!isValidHeaderValue(token)) {
      return std::unexpected(label + "the token holds a character not allowed in a header");
    }
    auto proxy = proxyFor(*parsed, context);
    if (!proxy) return std::unexpected(label + proxy.error());
    // Credentials stay with the origin they were given for.
    const bool sameOrigin = originOf(*parsed) == originOf(*first);
    std::string location;
    auto reply =
        sendOnce(context, *parsed, method, body,
                 sameOrigin ? std::optional(authorization) : std::nullopt, *proxy, location);
    if (!reply) return std::unexpected(label + reply.error());
    if (!isRedirect(reply->status) || location.empty()) return reply;
    if (redirects == kMaxRedirects) {
      return std::unexpected(label + "stopped after " + std::to_string(kMaxRedirects) +
                             " redirects");
    }
    const std::string next = resolveLocation(*parsed, location);
    const auto nextScheme = schemeOf(next);
    if (!nextScheme || (*nextScheme != "http" && *nextScheme != "https")) {
      return std::unexpected(label + "redirect to an unsupported protocol scheme " +
                             inQuotes(nextScheme.value_or("")));
    }
    if (reply->status == 301 || reply->status == 302 || reply->status == 303) {
      method = Method::Get;
    }
    current = next;
  }
}

std::expected<::cli::CliResponse, std::string> postWithJSON(const Context& context,
                                                            const std::string& url,
                                                            const std::string& token,
                                                            const ::cli::CliRequest& request) {
  auto reply = postJSON(context, url, token, ::cli::EncodeRequest(request));
  if (!reply) return std::unexpected(reply.error());
  auto response = ::cli::DecodeResponse(reply->body);
  if (!response) {
    return std::unexpected("Post " + inQuotes(url) + ": invalid reply (HTTP " +
                           std::to_string(reply->status) + "): " + response.error());
  }
  return response;
}

}  // namespace cmd::cli
