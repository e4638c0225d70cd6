#include "cmd/devservice/templates_routes.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "pkg/templates/render/render.h"
#include "pkg/templates/samples/samples.h"
#include "pkg/text/text.h"

namespace cmd::devservice {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kMembersPrefix = "/templates/";
constexpr std::string_view kPreviewsPrefix = "/preview/";
constexpr const char* kPlainText = "text/plain; charset=utf-8";

// Strips spaces and tabs only. " deflate " has its first other character at 1 and its last at 7,
// so 7 - 1 + 1 = 7 characters remain. Text of blanks alone gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Everything that does not end in ".html" counts as plain text, Markdown included.
std::string contentTypeOf(std::string_view path) {
  return path.ends_with(".html") ? "text/html; charset=utf-8" : kPlainText;
}

HttpReply notFound(std::string_view path) {
  // The path is the client's, decoded: escaped so that it cannot add lines of its own.
  return {404, kPlainText, {}, "no template " + text::Escaped(path) + "\n"};
}

HttpReply failed(std::string message) { return {500, kPlainText, {}, std::move(message) + "\n"}; }

// The file record at the path, or null (directories and unknown paths alike).
const ::templates::EntryInfo* memberAt(const ::templates::FS& store, const std::string& path) {
  const ::templates::EntryInfo* entry = store.Lookup(::templates::CleanPath(path));
  return entry != nullptr && !entry->IsDir() ? entry : nullptr;
}

// What a Range field asks of a representation: all of it (no field, one that does not parse,
// several ranges), one part of it, or nothing it has.
struct ByteRange {
  // A default ByteRange means the whole, so "return {}" in rangeOf() is how a field gets ignored.
  enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
  std::size_t first = 0;
  std::size_t length = 0;
};

bool digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A position of a range, or nothing when the text is empty. Digits too many for a size stand
// for a position past every end.
std::optional<std::size_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc::result_out_of_range ? SIZE_MAX : value;
}

// "bytes=FIRST-LAST", "bytes=FIRST-" or "bytes=-SUFFIX", against a representation of size bytes.
// A last position past the end stands for the end; a first one past it is unsatisfiable.
ByteRange rangeOf(std::string_view field, std::size_t size) {
  const std::size_t equals = field.find('=');
  if (equals == std::string_view::npos ||
      !text::EqualsIgnoringCase(trim(field.substr(0, equals)), "bytes")) {
    return {};
  }
  const std::string_view ranges = trim(field.substr(equals + 1));
  const std::size_t dash = ranges.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view firstText = ranges.substr(0, dash);
  const std::string_view lastText = ranges.substr(dash + 1);
  if (!digits(firstText) || !digits(lastText)) return {};
  const auto first = number(firstText);
  const auto last = number(lastText);
  if (!first && !last) return {};
  if (!first) {  // the last `last` bytes
    if (*last == 0 || size == 0) return {ByteRange::Kind::Unsatisfiable};
    const std::size_t length = std::min(*last, size);
    return {ByteRange::Kind::Part, size - length, length};
  }
  if (last && *last < *first) return {};
  if (*first >= size) return {ByteRange::Kind::Unsatisfiable};
  const std::size_t end = last && *last < size ? *last + 1 : size;
  return {ByteRange::Kind::Part, *first, end - *first};
}

// Length bytes of the member's text from first, read by seeking the opened member there, so a
// gzip-held member inflates only as far as the range needs.
std::expected<std::string, std::string> textOf(const ::templates::FS& store,
                                               const std::string& path, std::size_t first,
                                               std::size_t length) {
  auto opened = store.Open(path);
  if (!opened) return std::unexpected(opened.error().Message());
  auto file = std::move(*opened);
  if (auto seek = file->Seek(static_cast<std::int64_t>(first), ::templates::kSeekStart);
      seek.error) {
    return std::unexpected(seek.error.Message());
  }
  // Sized up front so that reads go straight into place; length comes from the member's size or
  // from a range already checked against it.
  std::string text(length, '\0');
  std::size_t filled = 0;
  // One read may bring fewer bytes than asked for, so the loop goes on from where the last one
  // stopped. A length of 0 reads nothing and gives an empty text.
  while (filled < length) {
    const ::templates::ReadResult read =
        file->Read(std::span<char>(text.data() + filled, length - filled));
    filled += read.count;
    // Comes before the error checks, because a read may report the end of the data together with
    // the last bytes needed.
    if (filled == length) break;
    if (read.error && read.error != ::templates::EndOfData()) {
      return std::unexpected(read.error.Message());
    }
    // Nothing more is coming although bytes are still owed. Without the test for a count of zero,
    // a read that brings nothing and no error would repeat forever.
    if (read.error || read.count == 0) return std::unexpected("the member ended early");
  }
  return text;
}

// The bytes that go out for a member, or the part a range picks of them.
std::expected<std::string, std::string> bodyOf(const ::templates::FS& store,
                                               const std::string& path,
                                               const ::templates::HasGzipBytes* gzip,
                                               std::size_t first, std::size_t length) {
  // Here first and length count compressed bytes, since serveMember() measured the size on them;
  // in textOf() they count bytes of the text.
  if (gzip != nullptr) return std::string(gzip->GzipBytes().substr(first, length));
  return textOf(store, path, first, length);
}

HttpReply serveMember(const ::templates::FS& store, const HttpRequest& request) {
  const std::string path = text::Concat({"/", request.path.substr(kMembersPrefix.size())});
  const ::templates::EntryInfo* entry = memberAt(store, path);
  if (entry == nullptr) return notFound(path);
  const std::string cleaned = ::templates::CleanPath(path);
  const auto* held = ::templates::AsGzipBytes(*entry);
  const auto* gzip =
      held != nullptr && AcceptsGzip(request.Field("Accept-Encoding")) ? held : nullptr;
  const std::size_t size =
      gzip != nullptr ? gzip->GzipBytes().size() : static_cast<std::size_t>(entry->Size());

  HttpReply reply{
      200, contentTypeOf(cleaned), {{"Vary", "Accept-Encoding"}, {"Accept-Ranges", "bytes"}}, ""};
  if (gzip != nullptr) reply.fields.emplace_back("Content-Encoding", "gzip");
  const ByteRange range = rangeOf(request.Field("Range"), size);
  if (range.kind == ByteRange::Kind::Unsatisfiable) {
    reply.status = 416;
    reply.fields.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return reply;
  }
  const bool part = range.kind == ByteRange::Kind::Part;
  auto body = bodyOf(store, cleaned, gzip, part ? range.first : 0, part ? range.length : size);
  if (!body) return failed(body.error());
  if (part) {
    reply.status = 206;
    reply.fields.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                   std::to_string(range.first + range.length - 1) +
                                                   "/" + std::to_string(size));
  }
  reply.body = std::move(*body);
  return reply;
}

HttpReply servePreview(const ::templates::FS& store, const HttpRequest& request) {
  const std::string path = text::Concat({"/", request.path.substr(kPreviewsPrefix.size())});
  if (memberAt(store, path) == nullptr) return notFound(path);
  const std::string cleaned = ::templates::CleanPath(path);
  auto data = ::templates::samples::For(cleaned);
  if (!data) return failed(data.error().Message());
  auto rendered = ::templates::render::RenderMember(store, cleaned, *data);
  if (!rendered) return failed(rendered.error().Message());
  return {200, contentTypeOf(cleaned), {{"Cache-Control", "no-store"}}, std::move(*rendered)};
}

// The weight of an Accept-Encoding entry: its "q" parameter, wherever it stands among the
// parameters, or 1 without one.
double weightOf(std::string_view item) {
  for (auto semicolon = item.find(';'); semicolon != std::string_view::npos;) {
    item.remove_prefix(semicolon + 1);
    semicolon = item.find(';');
    const std::string_view parameter = trim(item.substr(0, semicolon));
    if (!text::AsciiLower(parameter).starts_with("q=")) continue;
    const std::string weight(parameter.substr(2));
    char* end = nullptr;
    const double value = std::strtod(weight.c_str(), &end);
    return end != weight.c_str() ? value : 0;
  }
  return 1;
}

}  // namespace

bool AcceptsGzip(std::string_view acceptEncoding) {
  // An entry that names gzip decides over "*"; without either, gzip is not acceptable.
  std::optional<bool> named;
  std::optional<bool> any;
  while (!acceptEncoding.empty()) {
    const auto comma = acceptEncoding.find(',');
    const std::string_view item = acceptEncoding.substr(0, comma);
    acceptEncoding = comma == std::string_view::npos ? "" : acceptEncoding.substr(comma + 1);
    const std::string_view coding = trim(item.substr(0, item.find(';')));
    const bool gzip =
        text::EqualsIgnoringCase(coding, "gzip") || text::EqualsIgnoringCase(coding, "x-gzip");
    if (!gzip && coding != "*") continue;
    std::optional<bool>& entry = gzip ? named : any;
    entry = entry.value_or(false) || weightOf(item) > 0;
  }
  return named.value_or(any.value_or(false));
}

// The handlers hold the store by reference, so a temporary must not be passed in.
std::vector<Route> TemplateRoutes(const ::templates::FS& store) {
  return {
      {"GET", std::string(kMembersPrefix), Route::Match::Prefix,
       [&store](const HttpRequest& request) { return serveMember(store, request); }},
      {"GET", std::string(kPreviewsPrefix), Route::Match::Prefix,
       [&store](const HttpRequest& request) { return servePreview(store, request); }},
  };
}

}  // namespace cmd::devservice
