/*
 * Turns URL text into the scheme, host, port and request target a request needs, resolves redirect
 * targets, and picks a proxy from environment variables. ParseURL yields the ParsedURL that
 * ProxyFor takes, with a lower-case name or an address as host and the port filled in, and the
 * proxy rules rely on both. ResolveLocation works on text alone and returns an absolute URL as a
 * string, while RedactedURL masks a password before a proxy setting goes into an error. Boost.URL
 * does the grammar, and helpers here add narrower checks on hosts, ports and control bytes. The
 * functions keep no state between calls, and bad input comes back as a failed Result.
 */
#include "pkg/urls/url.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cctype>
#include <cstring>

#include "pkg/netaddr/netaddr.h"
#include "pkg/text/text.h"

namespace urls {

namespace {

bool isSchemeCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// The scheme at the start of a URL ("http" for "http://x"), or nothing when it has none.
std::optional<std::string> schemeOf(std::string_view url) {
  // Only a form check: "localhost:8080" yields "localhost" here, so callers also look for "://"
  // after the scheme. Lowering the case keeps the length, which lets them use the result's size as
  // an offset into the original text.
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return std::nullopt;
  if (!std::all_of(url.begin(), url.begin() + colon, isSchemeCharacter)) return std::nullopt;
  return text::AsciiLower(url.substr(0, colon));
}

// Takes an unsigned char so that UTF-8 bytes from 0x80 up are not seen as negative numbers, which
// would count as below 0x20.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Bytes a URL may not hold as they are, written as percent escapes: what a user types (or a
// server sends) as UTF-8 or with a blank.
std::string percentEncodeOutsideASCII(std::string_view text) {
  // A "%" already in the text passes through, so existing escapes are not encoded twice. Byte 0xC3
  // becomes "%C3": the high half, 12, picks "C" and the low half picks "3".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 0x80 || c == ' ') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Whether a percent escape in text stands for a control character.
bool holdsEncodedControl(std::string_view text) {
  // Looks at one level of encoding. "%0d" gives 0 * 16 + 13 = 13, a control character, while
  // "%250d" reads as "%25", which is 37 and passes. The bound at + 2 keeps both digits inside the
  // text, so a cut-off escape at the end is not examined.
  for (size_t at = 0; at + 2 < text.size(); ++at) {
    if (text[at] != '%') continue;
    const int high = text::HexDigitValue(text[at + 1]);
    const int low = text::HexDigitValue(text[at + 2]);
    if (high >= 0 && low >= 0 && isControl(static_cast<unsigned char>(high * 16 + low))) {
      return true;
    }
  }
  return false;
}

std::optional<int> parsePort(std::string_view text) {
  // Five digits at most keep the sum at or below 99999, so it can't overflow an int before the
  // range check. Leading zeros are accepted ("00080" is 80), and 0 is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

// An IPv6 name is held without its brackets, the form in which the proxy rules compare it. The
// flag tells those rules whether to match by address or by domain suffix.
struct Host {
  std::string name;
  bool isAddress = false;
};

// The host of a parsed URL, checked to be one a request can be sent to. Names are limited to
// the characters of DNS names, so nothing else reaches a Host header.
errors::Result<Host> hostOf(const boost::urls::url_view& view) {
  if (!view.has_authority()) return errors::Failure(errors::Error("missing host"));
  switch (view.host_type()) {
    case boost::urls::host_type::ipv4:
      return Host{std::string(view.encoded_host()), true};
    case boost::urls::host_type::ipv6:
      return Host{text::AsciiLower(view.encoded_host_address()), true};
    case boost::urls::host_type::name: {
      // The host is read in encoded form, so a name with non-ASCII letters arrives with "%" in it
      // and fails the character check below instead of being decoded.
      const std::string name = text::AsciiLower(view.encoded_host());
      if (name.empty()) return errors::Failure(errors::Error("missing host"));
      for (unsigned char c : name) {
        if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') {
          return errors::Failure(errors::Error("invalid host " + text::Quoted(name)));
        }
      }
      return Host{name, false};
    }
    // An IP literal of a future version, such as "[v1.x]", ends here.
    default:
      return errors::Failure(errors::Error("invalid host " + text::Quoted(view.encoded_host())));
  }
}

bool isLoopback(const ParsedURL& url) {
  // Plain comparison is enough because the host is already lower case. No name is looked up, so
  // another name that resolves to a loopback address does not count.
  if (url.host == "localhost" || url.host.ends_with(".localhost")) return true;
  const auto address = netaddr::ParseAddress(url.host);
  return address && netaddr::IsLoopback(*address);
}

// The lower-case variable wins whenever the lookup returns a value for it; the upper-case one is
// asked only otherwise. An empty lookup function means that nothing is set.
std::optional<std::string> firstSet(const EnvironmentLookup& getEnv, const char* lower,
                                    const char* upper, std::string& name) {
  if (!getEnv) return std::nullopt;
  if (auto value = getEnv(lower)) {
    name = lower;
    return value;
  }
  name = upper;
  return getEnv(upper);
}

// Whether host (an address) lies in the range "address/bits"; a bare address is a range of one.
bool inRange(const std::string& host, const std::string& range) {
  const auto address = netaddr::ParseAddress(host);
  if (!address) return false;
  if (range.find('/') == std::string::npos) {
    const auto single = netaddr::ParseAddress(range);
    // The family is compared along with the bytes, so an IPv4 and an IPv6 address don't match each
    // other.
    return single && single->isV4 == address->isV4 && single->bytes == address->bytes;
  }
  const auto network = netaddr::ParseNetwork(range);
  return network && network->Contains(*address);
}

// Whether a no_proxy list (comma separated: host names, domain suffixes, "*", addresses and
// CIDR ranges, names and addresses optionally with a port) exempts the URL's host.
bool exemptFromProxy(const ParsedURL& url, std::string_view list) {
  size_t start = 0;
  // The test is <= so that an empty last entry still ends the loop normally: after the last entry
  // start is size + 1. An empty list gives one empty entry, which is skipped.
  while (start <= list.size()) {
    auto end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string entry = text::AsciiLower(list.substr(start, end - start));
    start = end + 1;
    // For an entry of blanks alone, the first search finds nothing and the erase clears the
    // string. The second then gets npos + 1, which wraps to 0, and is harmless on an empty string.
    entry.erase(0, entry.find_first_not_of(" \t"));
    entry.erase(entry.find_last_not_of(" \t") + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // Ranges are handled before ports are split off, as the colons in "fd00::/8" belong to the
    // address. A range never matches a host name.
    if (entry.find('/') != std::string::npos) {
      if (url.hostIsAddress && inRange(url.host, entry)) return true;
      continue;
    }
    std::optional<int> port;
    // In "[::1]:8080" the bracket closes at index 4, so the port text starts at 6 and the entry
    // becomes "::1", matching the form of url.host.
    if (entry.front() == '[') {
      const auto close = entry.find(']');
      if (close == std::string::npos) continue;
      if (close + 1 < entry.size() && entry[close + 1] == ':') {
        port = parsePort(std::string_view(entry).substr(close + 2));
      }
      entry = entry.substr(1, close - 1);
    } else if (const auto colon = entry.find(':');
               colon != std::string::npos && entry.rfind(':') == colon) {
      port = parsePort(std::string_view(entry).substr(colon + 1));
      entry.erase(colon);
    }
    // url.port has its default filled in, so "example.com:443" also exempts an https URL that
    // names no port.
    if (port && *port != url.port) continue;
    // Addresses are compared as parsed values and leave the loop step here, so the suffix rule
    // below applies to names only.
    if (url.hostIsAddress) {
      if (inRange(url.host, entry)) return true;
      continue;
    }
    if (entry.starts_with("*.")) entry.erase(0, 1);
    if (entry.starts_with(".")) entry.erase(0, 1);
    if (url.host == entry || url.host.ends_with("." + entry)) return true;
  }
  return false;
}

// RFC 3986 section 5.2.4, on the path as it stands: escapes are not touched.
std::string removeDotSegments(std::string_view input) {
  // Each pass shortens the input or empties it, apart from "/." and "/..", which become "/" and
  // are then moved to the output. For "/a/b/../c" the output grows to "/a/b", the ".." cuts it to
  // "/a", and "/c" makes "/a/c".
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      // The slash after the dots stays in the input as the start of the next segment. Going above
      // the root erases an output that is already empty, so "/../x" gives "/x".
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const auto slash = output.rfind('/');
      output.erase(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search starts at 1 so that a leading "/" is taken with its segment; at least one byte
      // is consumed even for "//".
      const auto end = input.find('/', 1);
      const auto segment = input.substr(0, end);
      output += segment;
      input.remove_prefix(segment.size());
    }
  }
  return output;
}

// RFC 3986 section 5.2.2: the target of a reference against an absolute base, with every
// component kept in its encoded form. (Boost.URL's own resolve normalises the result, which
// decodes escapes such as "%2F" and changes what the URL names.)
std::string resolveReference(const boost::urls::url_view& base,
                             const boost::urls::url_view& reference) {
  // The reference's own query, unless it has no path and no query of its own.
  bool hasQuery = reference.has_query();
  std::string query(reference.encoded_query());
  std::string path;
  // Also true for a reference with a scheme and no authority, such as "mailto:x"; nothing but the
  // reference is then used.
  const bool ownAuthority = reference.has_scheme() || reference.has_authority();
  const std::string_view referencePath = reference.encoded_path();
  if (ownAuthority || referencePath.starts_with('/')) {
    path = removeDotSegments(referencePath);
  } else if (referencePath.empty()) {
    path = base.encoded_path();
    if (!hasQuery) {
      hasQuery = base.has_query();
      query = std::string(base.encoded_query());
    }
  } else {
    // Merged with the base path up to its last "/" (or "/" alone under an empty base path).
    const std::string_view basePath = base.encoded_path();
    // With base path "/a/b" the directory is "/a/", and the reference "../c" merges to "/a/../c",
    // which reduces to "/c".
    const auto slash = basePath.rfind('/');
    const std::string_view directory = base.has_authority() && basePath.empty() ? "/"
                                       : slash == std::string_view::npos
                                           ? std::string_view()
                                           : basePath.substr(0, slash + 1);
    path = removeDotSegments(std::string(directory) + std::string(referencePath));
  }
  const std::string scheme = reference.has_scheme() ? reference.scheme() : base.scheme();
  const bool hasAuthority = ownAuthority ? reference.has_authority() : base.has_authority();
  const std::string authority(ownAuthority ? reference.encoded_authority()
                                           : base.encoded_authority());
  // Fragments of both URLs are left out of the result. The flags, not the text, decide on "//" and
  // "?", so an empty query keeps its question mark.
  std::string target = scheme + ":";
  if (hasAuthority) target += "//" + authority;
  target += path;
  if (hasQuery) target += "?" + query;
  return target;
}

}  // namespace

// The colons of an IPv6 host would run into the one before the port, hence the call to
// BracketedHost.
std::string ParsedURL::hostAndPort() const {
  return netaddr::BracketedHost(host) + ":" + std::to_string(port);
}

std::string ParsedURL::origin() const { return scheme + "://" + hostAndPort(); }

std::string Proxy::hostAndPort() const {
  return netaddr::BracketedHost(host) + ":" + std::to_string(port);
}

errors::Result<ParsedURL> ParseURL(std::string_view url) {
  // A blank is refused here, whereas ResolveLocation encodes it. The check runs first, before any
  // of the text is parsed.
  if (std::any_of(url.begin(), url.end(),
                  [](char c) { return isControl(static_cast<unsigned char>(c)) || c == ' '; })) {
    return errors::Failure(errors::Error("invalid character in URL"));
  }
  const auto scheme = schemeOf(url);
  if (!scheme || url.substr(scheme->size(), 3) != "://") {
    // Picks the clearer error: "mailto:x" is told its scheme is unsupported, "example.com/x" and
    // "http:/x" that the scheme part is missing.
    if (scheme && *scheme != "http" && *scheme != "https") {
      return errors::Failure(errors::Error("unsupported protocol scheme " + text::Quoted(*scheme)));
    }
    return errors::Failure(
        errors::Error("missing protocol scheme (the URL must start with http:// or https://)"));
  }
  if (*scheme != "http" && *scheme != "https") {
    return errors::Failure(errors::Error("unsupported protocol scheme " + text::Quoted(*scheme)));
  }
  // The parsed view points into this string and does not own the text, so it must live until the
  // last read from the view.
  const std::string encoded = percentEncodeOutsideASCII(url);
  const auto parsed = boost::urls::parse_uri(encoded);
  if (!parsed)
    return errors::Failure(errors::Error("invalid URL (" + parsed.error().message() + ")"));
  const boost::urls::url_view& view = *parsed;
  auto host = hostOf(view);
  if (!host) return errors::Failure(host.error());
  // The parser lets a path follow the host without a "/" ("http://[::1]x"), which no request
  // line can carry.
  if (!view.encoded_path().empty() && view.encoded_path().front() != '/') {
    return errors::Failure(
        errors::Error("invalid URL (the host must be followed by \"/\", \"?\" or the end)"));
  }

  ParsedURL result;
  result.scheme = *scheme;
  result.host = std::move(host->name);
  result.hostIsAddress = host->isAddress;
  // Set before the port is read, so that only an explicit port replaces it.
  result.port = result.scheme == "https" ? 443 : 80;
  // An empty port after the colon means the default one.
  if (view.has_port() && !view.port().empty()) {
    const auto port = parsePort(view.port());
    if (!port) return errors::Failure(errors::Error("invalid port " + text::Quoted(view.port())));
    result.port = *port;
  }
  result.target = view.encoded_target();
  if (result.target.empty() || result.target.front() == '?') result.target.insert(0, "/");
  return result;
}

// The result may have any scheme; the limit to http and https is applied in ParseURL.
errors::Result<std::string> ResolveLocation(std::string_view base, std::string_view location) {
  const auto refused = [&](const std::string& why) {
    return errors::Failure(errors::Error("redirect to " + text::Quoted(location) + ": " + why));
  };
  if (std::any_of(location.begin(), location.end(),
                  [](char c) { return isControl(static_cast<unsigned char>(c)); })) {
    return refused("the Location holds control characters");
  }
  const std::string encoded = percentEncodeOutsideASCII(location);
  // Accepts relative references, unlike parse_uri, which is used for the base because that must be
  // absolute.
  const auto reference = boost::urls::parse_uri_reference(encoded);
  if (!reference) return refused("not a URL (" + reference.error().message() + ")");
  // An authority ends where its path starts with "/"; Boost.URL also reads a port that is not
  // digits ("h:../p"), which is no URL.
  if (!reference->encoded_path().empty() && !reference->encoded_path().starts_with('/') &&
      reference->has_authority()) {
    return refused("not a URL (invalid port)");
  }
  const std::string encodedBase = percentEncodeOutsideASCII(base);
  const auto baseView = boost::urls::parse_uri(encodedBase);
  if (!baseView) return refused("the URL it came from does not parse");
  std::string resolved = resolveReference(*baseView, *reference);
  // Raw control bytes were refused above, but resolving keeps escapes as they are, so "%0d%0a"
  // would still be in the result.
  if (holdsEncodedControl(resolved)) {
    return refused("the Location holds encoded control characters");
  }
  return resolved;
}

errors::Result<std::optional<Proxy>> ProxyFor(const ParsedURL& url,
                                              const EnvironmentLookup& getEnv) {
  // Comes before the environment is read, so a request to this machine goes direct whatever the
  // variables say.
  if (isLoopback(url)) return std::nullopt;
  std::string variable;
  // The scheme of the target URL picks the variable, not the scheme of the proxy.
  const auto setting = url.scheme == "https"
                           ? firstSet(getEnv, "https_proxy", "HTTPS_PROXY", variable)
                           : firstSet(getEnv, "http_proxy", "HTTP_PROXY", variable);
  if (!setting) return std::nullopt;
  std::string exemptVariable;
  if (const auto exempt = firstSet(getEnv, "no_proxy", "NO_PROXY", exemptVariable)) {
    if (exemptFromProxy(url, *exempt)) return std::nullopt;
  }
  // The setting may hold a password, so it is redacted before it enters the message.
  const auto failed = [&](const std::string& why) {
    return errors::Failure(
        errors::Error("proxy " + text::Quoted(RedactedURL(*setting)) + ": " + why));
  };
  std::string text = *setting;
  const auto scheme = schemeOf(text);
  if (scheme && text.substr(scheme->size(), 3) == "://") {
    if (*scheme != "http") return failed("unsupported proxy scheme " + text::Quoted(*scheme));
  } else {
    text.insert(0, "http://");
  }
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return isControl(static_cast<unsigned char>(c)) || c == ' '; })) {
    return failed("invalid character in the proxy URL");
  }
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return failed("invalid proxy URL (" + parsed.error().message() + ")");
  auto host = hostOf(*parsed);
  if (!host) return failed(host.error().Message());
  // Port 80 holds unless the setting names another; a path in the setting is not used.
  Proxy proxy{std::move(host->name), 80, "", ""};
  if (parsed->has_port() && !parsed->port().empty()) {
    const auto port = parsePort(parsed->port());
    if (!port) return failed("invalid port " + text::Quoted(parsed->port()));
    proxy.port = *port;
  }
  if (parsed->has_userinfo()) {
    // These accessors decode percent escapes, so a password written as "p%40ss" is stored as
    // "p@ss".
    proxy.user = parsed->user();
    proxy.password = parsed->password();
  }
  return proxy;
}

std::string RedactedURL(std::string_view url) {
  const auto separator = url.find("://");
  const size_t start = separator == std::string_view::npos ? 0 : separator + 3;
  // Limits the search to the authority, so that an "@" in a path or query is not taken for the end
  // of the user info.
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  const auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const auto colon = url.substr(start, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start + colon + 1)) + "***" +
         std::string(url.substr(start + at));
}

}  // namespace urls
