#pragma once

// Test support: a korvanta-devservice of the test's own on a free port of 127.0.0.1, for
// end-to-end tests of the client against the stand-in service. Link tests_support_devservice.

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace test_support {

// A running stand-in service, stopped when the value goes. It starts with the environment of
// this process less what would steer it (HOME, KORVANTA_*, SSL_CERT_*, proxies).
class DevService {
 public:
  // Starts the binary listening on 127.0.0.1:0, then `options` (a later --listen wins), and
  // waits for the address it prints; throws std::runtime_error with its log if it gives none.
  explicit DevService(const std::string& binary, const std::vector<std::string>& options = {});
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  const std::string& url() const { return url_; }
  pid_t pid() const { return process_.pid(); }
  // Stops it as a user does, with SIGTERM, and waits for it to end.
  Outcome stop();
  // What it has written to standard error: a line for every request.
  std::string log() const { return process_.errorsSoFar(); }
  // A one-time paste token, as a user copies it from the service's page; empty if the page
  // cannot be had. Over HTTPS the service's certificate is trusted through caFile.
  std::string pasteToken(const std::string& caFile = "") const;

 private:
  Process process_;
  std::string url_;
};

// The environment of a program under test: this process's, less what would steer it, plus the
// given NAME=value entries.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra = {});

}  // namespace test_support
