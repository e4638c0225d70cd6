#include "cmd/devservice/templates_routes.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

#include "pkg/templates/render/render.h"
#include "pkg/templates/samples/samples.h"

namespace cmd::devservice {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Content codings compare without regard to case.
bool sameCoding(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string contentTypeOf(std::string_view path) {
  return path.ends_with(".html") ? "text/html; charset=utf-8" : "text/plain; charset=utf-8";
}

void notFound(httplib::Response& response, std::string_view path) {
  response.status = 404;
  response.set_content("no template " + std::string(path) + "\n", "text/plain; charset=utf-8");
}

// The file record at the request's path, or null (directories and unknown paths alike).
const ::templates::EntryInfo* memberAt(const ::templates::FS& store, const std::string& path) {
  const ::templates::EntryInfo* entry = store.Lookup(::templates::CleanPath(path));
  return entry != nullptr && !entry->IsDir() ? entry : nullptr;
}

// The first byte range asked for, if it lies within `size`; httplib serves the bytes of each
// range from the content provider, so only satisfiability is checked here.
bool rangesSatisfiable(const httplib::Request& request, std::size_t size) {
  for (const auto& [first, last] : request.ranges) {
    if (first < 0 ? last > 0
                  : static_cast<std::size_t>(first) < size && (last < 0 || last >= first)) {
      return true;
    }
  }
  return false;
}

void serveMember(const ::templates::FS& store, const httplib::Request& request,
                 httplib::Response& response) {
  const std::string path = "/" + request.matches[1].str();
  const ::templates::EntryInfo* entry = memberAt(store, path);
  if (entry == nullptr) return notFound(response, path);
  const std::string cleaned = ::templates::CleanPath(path);
  const auto* gzip = ::templates::AsGzipBytes(*entry);
  const bool asGzip = gzip != nullptr && AcceptsGzip(request.get_header_value("Accept-Encoding"));
  const std::size_t size =
      asGzip ? gzip->GzipBytes().size() : static_cast<std::size_t>(entry->Size());

  response.set_header("Vary", "Accept-Encoding");
  response.set_header("Accept-Ranges", "bytes");
  if (!request.ranges.empty() && !rangesSatisfiable(request, size)) {
    response.status = 416;
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  if (size == 0) {
    response.set_content("", contentTypeOf(cleaned));
    return;
  }
  if (asGzip) {
    response.set_header("Content-Encoding", "gzip");
    const std::string_view bytes = gzip->GzipBytes();
    response.set_content_provider(
        size, contentTypeOf(cleaned),
        [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(bytes.data() + offset, std::min(length, bytes.size() - offset));
        });
    return;
  }
  // The text: each range is read by seeking the opened member there, so a gzip-held member
  // inflates only as far as the range needs.
  response.set_content_provider(
      size, contentTypeOf(cleaned),
      [&store, cleaned](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        auto opened = store.Open(cleaned);
        if (!opened) return false;
        auto file = std::move(*opened);
        if (file->Seek(static_cast<std::int64_t>(offset), ::templates::kSeekStart).error) {
          return false;
        }
        char buffer[16 * 1024];
        while (length > 0) {
          const std::size_t want = std::min(length, sizeof buffer);
          const ::templates::ReadResult read = file->Read(std::span<char>(buffer, want));
          if (read.count > 0 && !sink.write(buffer, read.count)) return false;
          length -= read.count;
          if (read.error) return read.error == ::templates::EndOfData() && length == 0;
        }
        return true;
      });
}

void servePreview(const ::templates::FS& store, const httplib::Request& request,
                  httplib::Response& response) {
  const std::string path = "/" + request.matches[1].str();
  if (memberAt(store, path) == nullptr) return notFound(response, path);
  const std::string cleaned = ::templates::CleanPath(path);
  auto data = ::templates::samples::For(cleaned);
  if (!data) {
    response.status = 500;
    response.set_content(data.error().Message() + "\n", "text/plain; charset=utf-8");
    return;
  }
  auto rendered = ::templates::render::RenderMember(store, cleaned, *data);
  if (!rendered) {
    response.status = 500;
    response.set_content(rendered.error().Message() + "\n", "text/plain; charset=utf-8");
    return;
  }
  response.set_header("Cache-Control", "no-store");
  response.set_content(*rendered, contentTypeOf(cleaned));
}

}  // namespace

bool AcceptsGzip(std::string_view acceptEncoding) {
  while (!acceptEncoding.empty()) {
    const auto comma = acceptEncoding.find(',');
    std::string_view item = acceptEncoding.substr(0, comma);
    acceptEncoding = comma == std::string_view::npos ? "" : acceptEncoding.substr(comma + 1);
    const auto semicolon = item.find(';');
    const std::string_view coding = trim(item.substr(0, semicolon));
    if (!sameCoding(coding, "gzip") && !sameCoding(coding, "x-gzip") && coding != "*") continue;
    if (semicolon == std::string_view::npos) return true;
    const std::string_view parameter = trim(item.substr(semicolon + 1));
    if (!parameter.starts_with("q=") && !parameter.starts_with("Q=")) return true;
    const std::string weight(parameter.substr(2));
    char* end = nullptr;
    const double value = std::strtod(weight.c_str(), &end);
    if (end != weight.c_str() && value > 0) return true;
  }
  return false;
}

void AddTemplateRoutes(httplib::Server& server, const ::templates::FS& store) {
  server.Get(R"(/templates/(.*))",
             [&store](const httplib::Request& request, httplib::Response& response) {
               serveMember(store, request, response);
             });
  server.Get(R"(/preview/(.*))",
             [&store](const httplib::Request& request, httplib::Response& response) {
               servePreview(store, request, response);
             });
}

}  // namespace cmd::devservice
