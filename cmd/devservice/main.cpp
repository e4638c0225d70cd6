// korvanta-devservice: a local stand-in for the hosted service, speaking its side of the command
// exchange and login over HTTP or HTTPS.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd/devservice/http_server.h"
#include "cmd/devservice/service.h"
#include "cmd/devservice/templates_routes.h"
#include "pkg/cli/records.h"
#include "pkg/cli/service_paths.h"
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

std::string bearerOf(const httplib::Request& request) {
  const std::string value = request.get_header_value("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  if (!value.starts_with(kScheme)) return "";
  return value.substr(kScheme.size());
}

void send(httplib::Response& response, const Reply& reply) {
  response.status = reply.status;
  response.set_content(reply.body, "application/json");
}

int serve(const Options& options) {
  Service service(options);
  std::string error;
  if (!service.loadState(error)) {
    std::cerr << "korvanta-devservice: " << error << '\n';
    return 1;
  }
  const bool tls = !options.tlsCert.empty();
  auto server = std::make_unique<HttpServer>();
  if (tls && !server->UseTLS(options.tlsCert, options.tlsKey, error)) {
    std::cerr << "korvanta-devservice: " << error << '\n';
    return 1;
  }
  // The connection layer holds bodies to 1 MiB already; this is cpp-httplib's own guard.
  server->set_payload_max_length(1 << 20);

  server->Get("/workspace/cli", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(service.workspacePage(), "text/html; charset=utf-8");
  });
  server->Post(cli::kLoginPath, [&](const httplib::Request& request, httplib::Response& response) {
    send(response, service.login(bearerOf(request)));
  });
  server->Post(cli::kHelpPath, [&](const httplib::Request& request, httplib::Response& response) {
    send(response, service.help(request.body));
  });
  server->Post(cli::kCommandPath,
               [&](const httplib::Request& request, httplib::Response& response) {
                 send(response, service.command(bearerOf(request), request.body));
               });
  AddTemplateRoutes(*server, ::templates::TemplateFS);
  server->set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty()) return;
    response.set_content(
        ::cli::EncodeResponse({::cli::CliError{"no such path: " + std::to_string(response.status)},
                               std::nullopt,
                               "",
                               {}}),
        "application/json");
  });
  // One line per request; neither headers nor bodies, so no token reaches the log. The method
  // and path are the client's text, escaped so that a request cannot forge log lines.
  server->SetLogger([](const httplib::Request& request, const httplib::Response& response) {
    std::fprintf(stderr, "%s %s %s %d\n", request.remote_addr.c_str(),
                 text::Escaped(request.method).c_str(), text::Escaped(request.path).c_str(),
                 response.status);
  });

  const int port = server->Bind(options.host, options.port);
  if (port <= 0) {
    std::cerr << "korvanta-devservice: cannot listen on " << options.host << ":" << options.port
              << '\n';
    return 1;
  }
  const std::string host =
      options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
  std::cout << (tls ? "https://" : "http://") << host << ":" << port << std::endl;

  // Signals are taken by one thread, which stops the server cleanly.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  std::thread stopper([&server, signals] {
    int received = 0;
    sigwait(&signals, &received);
    server->stop();
  });
  const bool served = server->listen_after_bind();
  if (!served) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return served ? 0 : 1;
}

}  // namespace
}  // namespace cmd::devservice

int main(int argc, char** argv) {
  // Blocked before any thread starts, so every thread inherits the mask and sigwait sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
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
