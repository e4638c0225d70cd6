// The stand-in's template routes, called as the server calls them after reading a request. The
// first byte picks the route (members or previews), the next two a member of the store; the rest
// is three lines: the path, where "@" stands for that member's path, the Range field and the
// Accept-Encoding field. What comes back is checked against a reading of its own: the range
// against RFC 9110's, the choice of gzip against the field's weights (where every weight is
// well-formed), the gzip bytes against the text they inflate to, and anything that is not a
// file of the store against one line of 404.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/devservice/templates_routes.h"
#include "fuzz/one_line.h"
#include "pkg/templates/fs_generated.h"
#include "pkg/text/text.h"
#include "tests/support/compress.h"

namespace {

using cmd::devservice::HttpReply;
using cmd::devservice::HttpRequest;

const templates::FS& store = templates::TemplateFS;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string nextLine(std::string_view& input) {
  const auto end = input.find('\n');
  std::string line(input.substr(0, end));
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

std::string textOf(const std::string& path) {
  auto opened = store.Open(path);
  if (!opened) std::abort();
  std::string text;
  char buffer[4096];
  for (templates::ReadResult read; !read.error;) {
    read = (*opened)->Read(buffer);
    text.append(buffer, read.count);
  }
  return text;
}

// RFC 9110's qvalue: "0" [ "." 0*3DIGIT ] or "1" [ "." 0*3"0" ]; nothing when malformed.
std::optional<double> qvalue(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  if (text.size() > 1 && (text[1] != '.' || text.size() > 5)) return std::nullopt;
  for (std::size_t i = 2; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9' || (text[0] == '1' && text[i] != '0')) return std::nullopt;
  }
  return std::strtod(std::string(text).c_str(), nullptr);
}

// Whether the field admits gzip as RFC 9110 section 12.5.3 reads it: an entry that names it
// decides, "*" stands for it otherwise. Nothing when a weight is malformed.
std::optional<bool> admitsGzip(std::string_view field) {
  std::optional<bool> named, any;
  for (std::size_t start = 0; start <= field.size();) {
    auto end = field.find(',', start);
    if (end == std::string_view::npos) end = field.size();
    const std::string_view item = field.substr(start, end - start);
    start = end + 1;
    const auto semicolon = item.find(';');
    const std::string_view coding = trim(item.substr(0, semicolon));
    double weight = 1;
    for (auto at = semicolon; at != std::string_view::npos;) {
      const auto next = item.find(';', at + 1);
      const std::string_view parameter = trim(item.substr(at + 1, next - at - 1));
      at = next;
      if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q') ||
          parameter[1] != '=') {
        continue;
      }
      const auto value = qvalue(parameter.substr(2));
      if (!value) return std::nullopt;
      weight = *value;
      break;
    }
    const bool gzip =
        text::EqualsIgnoringCase(coding, "gzip") || text::EqualsIgnoringCase(coding, "x-gzip");
    if (gzip) named = named.value_or(false) || weight > 0;
    if (coding == "*") any = any.value_or(false) || weight > 0;
  }
  return named.value_or(any.value_or(false));
}

// A position of a range, capped above every size; nothing when it is not digits.
std::optional<std::uint64_t> position(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
  }
  return value;
}

struct Expected {
  int status = 200;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// RFC 9110 section 14.1.2, one range or none: what the reply must be for a representation of
// size bytes. What is not one well-formed range is ignored.
Expected expectedFor(std::string_view field, std::uint64_t size) {
  const Expected whole{200, 0, size};
  const auto equals = field.find('=');
  if (equals == std::string_view::npos ||
      !text::EqualsIgnoringCase(trim(field.substr(0, equals)), "bytes")) {
    return whole;
  }
  const std::string_view bounds = trim(field.substr(equals + 1));
  const auto dash = bounds.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view firstText = bounds.substr(0, dash), lastText = bounds.substr(dash + 1);
  const auto first = position(firstText), last = position(lastText);
  if ((!first && !firstText.empty()) || (!last && !lastText.empty()) || (!first && !last)) {
    return whole;
  }
  if (!first) {
    if (*last == 0 || size == 0) return {416};
    const std::uint64_t length = std::min(*last, size);
    return {206, size - length, length};
  }
  if (last && *last < *first) return whole;
  if (*first >= size) return {416};
  const std::uint64_t end = last ? std::min(*last, size - 1) : size - 1;
  return {206, *first, end - *first + 1};
}

std::string fieldOf(const HttpReply& reply, std::string_view name) {
  for (const auto& [field, value] : reply.fields) {
    if (text::EqualsIgnoringCase(field, name)) return value;
  }
  return "";
}

void checkNotFound(const HttpReply& reply) {
  if (reply.status != 404 || !reply.body.ends_with('\n') ||
      !isOneSafeLine(std::string_view(reply.body).substr(0, reply.body.size() - 1))) {
    std::abort();
  }
}

void checkMember(const HttpReply& reply, const std::string& path, const HttpRequest& request) {
  const auto* held = templates::AsGzipBytes(*store.Lookup(path));
  const std::string_view acceptEncoding = request.Field("Accept-Encoding");
  const bool gzip = held != nullptr && cmd::devservice::AcceptsGzip(acceptEncoding);
  const auto admits = admitsGzip(acceptEncoding);
  if (admits && *admits != cmd::devservice::AcceptsGzip(acceptEncoding)) std::abort();
  if ((fieldOf(reply, "Content-Encoding") == "gzip") != gzip) std::abort();
  const std::string text = textOf(path);
  const std::string sent = gzip ? std::string(held->GzipBytes()) : text;
  if (gzip && test_support::gunzipped(sent) != text) std::abort();

  const Expected expected = expectedFor(request.Field("Range"), sent.size());
  if (reply.status != expected.status) std::abort();
  const std::string size = std::to_string(sent.size());
  if (expected.status == 416) {
    if (fieldOf(reply, "Content-Range") != "bytes */" + size || !reply.body.empty()) std::abort();
  } else if (expected.status == 206) {
    const std::string range = "bytes " + std::to_string(expected.first) + "-" +
                              std::to_string(expected.first + expected.length - 1) + "/" + size;
    if (fieldOf(reply, "Content-Range") != range ||
        reply.body != sent.substr(expected.first, expected.length)) {
      std::abort();
    }
  } else if (reply.body != sent) {
    std::abort();
  }
}

void checkPreview(const HttpReply& reply) {
  if (reply.status == 200) {
    if (text::ReplaceInvalidUtf8(reply.body) != reply.body) std::abort();
  } else if (reply.status != 500 || !reply.body.ends_with('\n') ||
             !isOneSafeLine(std::string_view(reply.body).substr(0, reply.body.size() - 1))) {
    std::abort();
  }
}

std::vector<std::string> membersOf() {
  std::vector<std::string> members;
  for (const auto& entry : store.Entries()) {
    if (!entry.info->IsDir()) members.emplace_back(entry.path);
  }
  return members;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<cmd::devservice::Route> routes = cmd::devservice::TemplateRoutes(store);
  static const std::vector<std::string> members = membersOf();
  if (size < 3) return 0;
  const bool preview = data[0] & 1;
  const std::string& member = members[(data[1] << 8 | data[2]) % members.size()];
  std::string_view input(reinterpret_cast<const char*>(data) + 3, size - 3);
  std::string path = nextLine(input);
  if (const auto at = path.find('@'); at != std::string::npos) path.replace(at, 1, member);
  // The server routes only paths under the routes' prefixes.
  if (!path.starts_with('/')) path.insert(0, "/");
  const std::string range = nextLine(input);
  const std::string acceptEncoding = nextLine(input);

  HttpRequest request;
  request.method = "GET";
  request.path = (preview ? "/preview" : "/templates") + path;
  request.target = request.path;
  if (!range.empty()) request.fields.emplace_back("Range", range);
  if (!acceptEncoding.empty()) request.fields.emplace_back("Accept-Encoding", acceptEncoding);
  const HttpReply reply = routes[preview ? 1 : 0].handler(request);

  const std::string cleaned = templates::CleanPath(path);
  const auto* entry = store.Lookup(cleaned);
  if (entry == nullptr || entry->IsDir()) {
    checkNotFound(reply);
  } else if (preview) {
    checkPreview(reply);
  } else {
    checkMember(reply, cleaned, request);
  }
  return 0;
}
