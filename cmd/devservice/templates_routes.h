// The template store served to template authors: members as stored, and previews rendered
// with their sample data.
#pragma once

#include <string_view>
#include <vector>

#include "cmd/devservice/http_server.h"
#include "pkg/templates/fs.h"

namespace cmd::devservice {

// GET /templates/<path>: the member as stored. A gzip-held member goes out unchanged with
// "Content-Encoding: gzip" when the request accepts gzip, and as its text otherwise; plain
// members are never compressed. One byte range (a Range field) is served from what goes out;
// the text's range is read through the opened member's Seek. Several ranges get the whole.
// GET /preview/<path>: the member rendered with its sample data.
// Anything that is not a file of the store answers 404. The store outlives the routes.
std::vector<Route> TemplateRoutes(const ::templates::FS& store);

// True when an Accept-Encoding value admits gzip: by name with a non-zero weight, or, when no
// entry names it, by "*" with a non-zero weight. The weight is the "q" parameter wherever it
// stands among an entry's parameters.
bool AcceptsGzip(std::string_view acceptEncoding);

}  // namespace cmd::devservice
