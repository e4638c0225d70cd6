#include "tests/support/devservice.h"

#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace test_support {

std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  auto result = inheritedEnvironment([](std::string_view name) {
    return name == "HOME" || name.starts_with("KORVANTA_") || name.starts_with("SSL_CERT_") ||
           name.ends_with("_proxy") || name.ends_with("_PROXY");
  });
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

namespace {

std::vector<std::string> serviceArguments(const std::string& binary,
                                          const std::vector<std::string>& options) {
  std::vector<std::string> args{binary, "--listen", "127.0.0.1:0"};
  args.insert(args.end(), options.begin(), options.end());
  return args;
}

}  // namespace

DevService::DevService(const std::string& binary, const std::vector<std::string>& options)
    : process_(serviceArguments(binary, options), childEnvironment()) {
  // The address is the first line of its output.
  for (int attempt = 0; attempt < 500 && url_.empty() && process_.started(); ++attempt) {
    const std::string out = process_.outputSoFar();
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

DevService::~DevService() {
  process_.signal(SIGTERM);
  process_.wait();
}

std::string DevService::pasteToken(const std::string& caFile) const {
  httplib::Client client(url_);
  if (!caFile.empty()) client.set_ca_cert_path(caFile);
  auto page = client.Get("/workspace/cli");
  if (!page || page->status != 200) return "";
  const std::string marker = "id=\"paste-token\">";
  const auto start = page->body.find(marker);
  if (start == std::string::npos) return "";
  const auto begin = start + marker.size();
  return page->body.substr(begin, page->body.find('<', begin) - begin);
}

}  // namespace test_support
