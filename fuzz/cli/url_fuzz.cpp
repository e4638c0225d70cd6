// URL handling (pkg/urls): an endpoint URL, a Location resolved against it, and the proxy
// variables for it. The input is four lines: URL, Location, proxy value, no_proxy list. Nothing
// crashes, every error is one line of valid UTF-8, and what is accepted can be requested.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "pkg/text/text.h"
#include "pkg/urls/url.h"
#include "tests/support/environment.h"

namespace {

// An empty message fails as well, so each refusal has to say something; newline and tab are both
// below 0x20 and fail too.
void requireOneLine(const std::string& error) {
  if (error.empty()) std::abort();
  // The bytes are read as unsigned because a signed char would make those of valid multi-byte
  // UTF-8 negative, and so below 0x20.
  for (unsigned char c : error) {
    if (c < 0x20) std::abort();
  }
  if (text::ReplaceInvalidUtf8(error) != error) std::abort();
}

void requireRequestable(const urls::ParsedURL& url) {
  if (url.scheme != "http" && url.scheme != "https") std::abort();
  if (url.host.empty() || url.port < 1 || url.port > 65535) std::abort();
  if (url.target.empty() || url.target.front() != '/') std::abort();
  // Space, DEL and bytes from 0x80 up fail in host and target alike, so a URL holding them must be
  // refused or encoded before it gets here.
  for (unsigned char c : url.host + url.target) {
    if (c <= 0x20 || c >= 0x7F) std::abort();
  }
}

std::string_view nextLine(std::string_view& input) {
  const auto end = input.find('\n');
  const std::string_view line = input.substr(0, end);
  // Without a newline, end is npos and end + 1 would wrap to 0, so the whole input is consumed
  // instead and later calls return empty lines.
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string url(nextLine(input));
  const std::string location(nextLine(input));
  const std::string proxy(nextLine(input));
  const std::string exempt(input);

  (void)urls::RedactedURL(url);
  auto parsed = urls::ParseURL(url);
  if (!parsed) {
    requireOneLine(parsed.error().Message());
    return 0;
  }
  requireRequestable(*parsed);

  if (auto next = urls::ResolveLocation(url, location)) {
    for (unsigned char c : *next) {
      // Looser than requireRequestable: a resolved Location may still hold spaces or non-ASCII
      // bytes, as ParseURL has yet to judge it.
      if (c < 0x20 || c == 0x7F) std::abort();
    }
    if (auto redirected = urls::ParseURL(*next)) {
      requireRequestable(*redirected);
    } else {
      requireOneLine(redirected.error().Message());
    }
  } else {
    requireOneLine(next.error().Message());
  }

  const std::map<std::string, std::string> environment = {
      {"http_proxy", proxy}, {"https_proxy", proxy}, {"no_proxy", exempt}};
  if (auto chosen = urls::ProxyFor(*parsed, test_support::lookupIn(environment))) {
    // Success may still carry no proxy, so the inner value is tested before its host and port.
    if (*chosen && ((*chosen)->host.empty() || (*chosen)->port < 1 || (*chosen)->port > 65535)) {
      std::abort();
    }
  } else {
    requireOneLine(chosen.error().Message());
  }
  return 0;
}
