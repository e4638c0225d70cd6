// A Location resolved against the URL it came from, checked against a second reading: the
// reference resolution of RFC 3986 section 5.2 written out here from its pseudo-code, wherever
// Boost.URL's own resolution (normalised) agrees with it. The input is two lines: the base URL
// (one the client could request) and the Location. Every refusal is one line of valid UTF-8.
#include <boost/url.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/urls/url.h"
#include "fuzz/one_line.h"

namespace {

namespace burl = boost::urls;

// The five components as the regular expression of the RFC's appendix B splits them.
struct Parts {
  std::optional<std::string> scheme, authority, query;
  std::string path;
};

Parts split(std::string_view text) {
  Parts parts;
  // The fragment goes first, so that a ":", "/" or "?" inside it cannot be taken for a delimiter:
  // "g#s/../x" becomes "g".
  if (const auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
  const auto colon = text.find_first_of(":/?");
  // A colon ends a scheme only when it comes before any "/" or "?" and has text in front of it.
  // "http:g" splits into scheme "http" and path "g"; "g?y:z" and ":g" have no scheme.
  if (colon != std::string_view::npos && colon > 0 && text[colon] == ':') {
    parts.scheme = std::string(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const auto end = text.find_first_of("/?");
    parts.authority = std::string(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  const auto question = text.find('?');
  parts.path = std::string(text.substr(0, question));
  if (question != std::string_view::npos) parts.query = std::string(text.substr(question + 1));
  return parts;
}

// Section 5.2.4, step by step.
std::string removeDots(std::string input) {
  // For "/b/c/../g" the output grows to "/b/c", the input "/../g" becomes "/g" and cuts the output
  // back to "/b", and the last step gives "/b/g". Every branch shortens the input, so the loop
  // ends.
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.erase(0, 3);
    } else if (input.starts_with("./")) {
      input.erase(0, 2);
    } else if (input.starts_with("/./")) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      // Three characters are dropped, not four, so the slash stays to start the next segment:
      // "/../g" becomes "/g".
      input = input.size() == 3 ? "/" : input.substr(3);
      const auto slash = output.rfind('/');
      output.erase(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // The search starts at 1 so that a leading slash moves together with its segment and at
      // least one character is consumed.
      const auto next = input.find('/', 1);
      output += input.substr(0, next);
      input.erase(0, next == std::string::npos ? input.size() : next);
    }
  }
  return output;
}

// Sections 5.2.2 (strict), 5.2.3 and 5.3, the fragment left out.
std::string resolve(std::string_view baseText, std::string_view referenceText) {
  const Parts base = split(baseText);
  const Parts ref = split(referenceText);
  Parts target;
  // A scheme makes the reference stand alone even when it equals the base's, so "http:g" stays
  // "http:g".
  if (ref.scheme) {
    target = ref;
    target.path = removeDots(ref.path);
  } else if (ref.authority) {
    target = ref;
    target.path = removeDots(ref.path);
    target.scheme = base.scheme;
  } else {
    target.scheme = base.scheme;
    target.authority = base.authority;
    if (ref.path.empty()) {
      target.path = base.path;
      // An empty path keeps the base path as it is, dots included. The base query survives only if
      // the reference has none; a bare "?" replaces it with an empty one.
      target.query = ref.query ? ref.query : base.query;
    } else {
      if (ref.path.starts_with('/')) {
        target.path = removeDots(ref.path);
      } else if (base.authority && base.path.empty()) {
        target.path = removeDots("/" + ref.path);
      } else {
        const auto slash = base.path.rfind('/');
        // The base path is kept up to and including its last slash: "/b/c/d;p" with "../g" merges
        // to "/b/c/../g", which reduces to "/b/g".
        target.path = removeDots(
            (slash == std::string::npos ? "" : base.path.substr(0, slash + 1)) + ref.path);
      }
      target.query = ref.query;
    }
  }
  std::string text;
  if (target.scheme) text += *target.scheme + ":";
  if (target.authority) text += "//" + *target.authority;
  text += target.path;
  if (target.query) text += "?" + *target.query;
  return text;
}

// Boost.URL's resolution, normalised; nothing when it refuses.
std::optional<std::string> boostResolve(std::string_view base, std::string_view reference) {
  // The base must have a scheme, while the reference may be relative, hence the two different
  // parsers.
  const auto baseView = burl::parse_uri(base);
  const auto referenceView = burl::parse_uri_reference(reference);
  if (!baseView || !referenceView) return std::nullopt;
  burl::url resolved;
  if (!burl::resolve(*baseView, *referenceView, resolved)) return std::nullopt;
  // resolve leaves the fragment out, so it has to go here too; otherwise a Location with a
  // fragment would never agree and its check would be skipped.
  resolved.remove_fragment();
  return std::string(resolved.normalize().buffer());
}

std::optional<std::string> normalised(const std::string& text) {
  auto parsed = burl::parse_uri_reference(text);
  if (!parsed) return std::nullopt;
  // The parsed view is read-only, so it is copied into a url that can be normalised in place.
  burl::url url(*parsed);
  return std::string(url.normalize().buffer());
}

bool printableAscii(std::string_view text) {
  for (const unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

// RFC 3986 section 5.4: the examples against its base, fragments left out as the client drops
// them.
void checkTheTable() {
  constexpr std::string_view kBase = "http://a/b/c/d;p?q";
  static const std::pair<std::string_view, std::string_view> kTable[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},
      {"g?y#s", "http://a/b/c/g?y"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g"},
      {"g#s/../x", "http://a/b/c/g"},
      {"http:g", "http:g"},
  };
  for (const auto& [reference, expected] : kTable) {
    const auto resolved = urls::ResolveLocation(kBase, reference);
    // Both the resolution written here and the client's must match the table exactly, so the
    // reading used as a yardstick is itself tested first.
    if (resolve(kBase, reference) != expected || !resolved || *resolved != expected) std::abort();
  }
}

}  // namespace

// libFuzzer calls this once at startup, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  checkTheTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string base(input.substr(0, newline));
  // Further newlines stay in the Location; printableAscii later keeps such input out of the
  // comparison.
  const std::string location(input.substr(newline + 1));

  const auto resolved = urls::ResolveLocation(base, location);
  if (!resolved) {
    // Refusals are checked before the input is filtered, so the rule on messages holds for
    // arbitrary bytes in either line.
    if (!isOneSafeLine(resolved.error().Message())) std::abort();
    return 0;
  }
  // The client resolves only against URLs it requested.
  if (!printableAscii(base) || !printableAscii(location) || !urls::ParseURL(base)) {
    return 0;
  }
  const std::string expected = resolve(base, location);
  const auto byBoost = boostResolve(base, location);
  // Normalised forms only decide whether the two readings agree; the client's result is then
  // compared with the exact, unnormalised text. If expected does not parse, normalised returns
  // nothing, which never equals a present byBoost, and the input passes.
  if (byBoost && byBoost == normalised(expected) && *resolved != expected) std::abort();
  return 0;
}
