// korvanta-devservice: a local stand-in for the hosted service, speaking its side of the command
// exchange and login over HTTP or HTTPS.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cmd/devservice/http_server.h"
#include "cmd/devservice/service.h"
#include "cmd/devservice/templates_routes.h"
#include "pkg/cli/service_paths.h"
#include "pkg/netaddr/netaddr.h"
#include "pkg/templates/fs_generated.h"
#include "pkg/text/text.h"

namespace cmd::devservice {
namespace {

constexpr const char* kUsage =
    "Usage: korvanta-devservice [--listen HOST:PORT] [--tls-cert FILE --tls-key FILE]\n"
    "                           [--latest-version VERSION] [--state DIR]\n"
    "  --listen          address to serve on (default 127.0.0.1:8484; port 0 picks a free one)\n"
    "  --tls-cert/-key   serve HTTPS with this certificate and private key (PEM)\n"
    "  --latest-version  announce this client version as available in every reply\n"
    "  --state           keep issued tokens in this directory across restarts\n"
    "The service's address is printed on the first line of standard output.\n";

std::string bearerOf(const HttpRequest& request) {
  const std::string_view value = request.Field("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  if (!value.starts_with(kScheme)) return "";
  return std::string(value.substr(kScheme.size()));
}

HttpReply json(Reply reply) {
  return {reply.status, "application/json", {}, std::move(reply.body)};
}

// The service's own routes: the page that shows a paste token, and the client's paths.
std::vector<Route> serviceRoutes(Service& service) {
  using Match = Route::Match;
  return {
      {"GET", "/workspace/cli", Match::Exact,
       [&service](const HttpRequest&) {
         return HttpReply{200,
                          "text/html; charset=utf-8",
                          {{"Cache-Control", "no-store"}},
                          service.workspacePage()};
       }},
      {"POST", cli::kLoginPath, Match::Exact,
       [&service](const HttpRequest& request) { return json(service.login(bearerOf(request))); }},
      {"POST", cli::kHelpPath, Match::Exact,
       [&service](const HttpRequest& request) { return json(service.help(request.body)); }},
      {"POST", cli::kCommandPath, Match::Exact,
       [&service](const HttpRequest& request) {
         return json(service.command(bearerOf(request), request.body));
       }},
  };
}

// One line per request; neither headers nor bodies, so no token reaches the log. The method
// and path are the client's text, escaped so that a request cannot forge log lines.
void logRequest(const LogEntry& entry) {
  std::fprintf(stderr, "%.*s %s %s %d\n", static_cast<int>(entry.remoteAddress.size()),
               entry.remoteAddress.data(), text::Escaped(entry.method).c_str(),
               text::Escaped(entry.path).c_str(), entry.status);
}

int fail(const std::string& message) {
  std::cerr << "korvanta-devservice: " << message << '\n';
  return 1;
}

int serve(const Options& options) {
  // Each connection holds a descriptor, and many may be open at once.
  RaiseOpenFileLimit();
  Service service(options);
  if (auto loaded = service.loadState(); !loaded) return fail(loaded.error());
  std::vector<Route> routes = serviceRoutes(service);
  std::ranges::move(TemplateRoutes(::templates::TemplateFS), std::back_inserter(routes));
  HttpServer server(std::move(routes));
  server.SetLogger(logRequest);
  const bool tls = !options.tlsCert.empty();
  if (tls) {
    if (auto used = server.UseTLS(options.tlsCert, options.tlsKey); !used)
      return fail(used.error());
  }
  const auto port = server.Bind(options.host, options.port);
  if (!port) return fail(port.error());
  std::cout << (tls ? "https://" : "http://") << netaddr::BracketedHost(options.host) << ":"
            << *port << std::endl;
  server.StopOnSignals({SIGINT, SIGTERM});
  // A thread per processor core, whatever the number of connections.
  server.Run(std::thread::hardware_concurrency());
  return 0;
}

}  // namespace
}  // namespace cmd::devservice

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto options = cmd::devservice::parseOptions(args);
  if (!options) {
    std::cerr << "korvanta-devservice: " << options.error() << '\n' << cmd::devservice::kUsage;
    return 2;
  }
  if (options->help) {
    std::cout << cmd::devservice::kUsage;
    return 0;
  }
  return cmd::devservice::serve(*options);
}
