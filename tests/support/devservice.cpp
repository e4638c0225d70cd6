/*
 * Runs the service binary as a child process for tests and reads the command-line token from its
 * web page. The constructor returns only once the service has printed its address, which the page
 * request later takes its port from. Stopping sends SIGTERM and then waits for the outcome; the
 * destructor does the same.
 */
#include "tests/support/devservice.h"

#include <openssl/ssl.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "tests/support/raw_socket.h"

namespace test_support {

std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  auto result = inheritedEnvironment([](std::string_view name) {
    return name == "HOME" || name.starts_with("KORVANTA_") || name.starts_with("SSL_CERT_") ||
           name.ends_with("_proxy") || name.ends_with("_PROXY");
  });
  // The extra entries follow the inherited ones.
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

namespace {

std::vector<std::string> serviceArguments(const std::string& binary,
                                          const std::vector<std::string>& options) {
  // Port 0 lets the system pick a free port, which is why the address must be read from the
  // output.
  std::vector<std::string> args{binary, "--listen", "127.0.0.1:0"};
  args.insert(args.end(), options.begin(), options.end());
  return args;
}

}  // namespace

// Polls up to 500 times, 10 ms apart, so about five seconds, and throws if no address has come by
// then.
DevService::DevService(const std::string& binary, const std::vector<std::string>& options)
    : process_(serviceArguments(binary, options), childEnvironment()) {
  // The address is the first line of its output.
  for (int attempt = 0; attempt < 500 && url_.empty() && process_.started(); ++attempt) {
    const std::string out = process_.outputSoFar();
    // Waiting for the line break keeps a half-written address from being used.
    if (out.find('\n') != std::string::npos) {
      url_ = out.substr(0, out.find('\n'));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (url_.empty()) {
    throw std::runtime_error("the service did not start: " +
                             (process_.started() ? log() : process_.wait().err));
  }
}

DevService::~DevService() { stop(); }

Outcome DevService::stop() {
  process_.signal(SIGTERM);
  return process_.wait();
}

// Returns an empty string when the connection setup, the request or the search for the token
// fails.
std::string DevService::pasteToken(const std::string& caFile) const {
  // The last colon precedes the port; the first belongs to the scheme.
  const auto colon = url_.rfind(':');
  const int port = std::stoi(url_.substr(colon + 1));
  // Stays null for plain http. Declared before the connection, it is destroyed after it.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls(nullptr, SSL_CTX_free);
  if (url_.starts_with("https:")) {
    tls.reset(SSL_CTX_new(TLS_client_method()));
    if (!tls || SSL_CTX_load_verify_locations(tls.get(), caFile.c_str(), nullptr) != 1) return "";
    SSL_CTX_set_verify(tls.get(), SSL_VERIFY_PEER, nullptr);
  }
  Connection connection = Connection::to(port, tls.get());
  if (!connection.send(
          "GET /workspace/cli HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) {
    return "";
  }
  const auto page = connection.readReply();
  if (!page || page->status != 200) return "";
  const std::string marker = "id=\"paste-token\">";
  const auto start = page->body.find(marker);
  if (start == std::string::npos) return "";
  const auto begin = start + marker.size();
  // The token ends at the next tag.
  return page->body.substr(begin, page->body.find('<', begin) - begin);
}

}  // namespace test_support
