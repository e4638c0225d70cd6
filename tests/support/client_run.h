// Helpers for tests that run the client's core in-process: a fixed clock, an environment of
// their own, and captured output. The temporary home directory and the file helpers are the
// shared test support's.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/cli/context.h"
#include "cmd/cli/http.h"
#include "pkg/transport/transport.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"

namespace test_support {

// 2025-04-21 17:04:05 UTC; tests run with TZ=UTC so the stored local time is known.
inline constexpr std::chrono::seconds kFixedTime{1745255045};
inline constexpr const char* kFixedTimeText = "2025-04-21 17:04:05";

inline void useUtc() {
  setenv("TZ", "UTC", 1);
  tzset();
}

// A transport that answers from a queue of scripted replies and records every request, so the
// exchange and login run without a socket. An empty queue answers as a dead connection would.
class FakeTransport : public transport::Transport {
 public:
  // Queues a reply; the reason phrase defaults to the usual one for the status.
  void reply(int status, std::string body, transport::HeaderList headers = {}) {
    replies_.push_back(
        transport::HttpReply{status, reasonFor(status), std::move(headers), std::move(body)});
  }
  void reply(transport::HttpReply reply) { replies_.push_back(std::move(reply)); }
  // Queues a transport failure, its text as a transport gives it ("connect: ...").
  void fail(std::string error) {
    replies_.push_back(errors::Failure(errors::Error(std::move(error))));
  }

  const std::vector<transport::HttpRequest>& requests() const { return requests_; }

  errors::Result<transport::HttpReply> send(const transport::HttpRequest& request,
                                            const transport::Options&) override {
    requests_.push_back(request);
    if (replies_.empty()) return errors::Failure(errors::Error("read: no reply scripted"));
    auto next = std::move(replies_.front());
    replies_.pop_front();
    return next;
  }

  static std::string reasonFor(int status) {
    static const std::map<int, std::string> reasons = {{200, "OK"},
                                                       {201, "Created"},
                                                       {204, "No Content"},
                                                       {301, "Moved Permanently"},
                                                       {302, "Found"},
                                                       {303, "See Other"},
                                                       {307, "Temporary Redirect"},
                                                       {308, "Permanent Redirect"},
                                                       {400, "Bad Request"},
                                                       {401, "Unauthorized"},
                                                       {403, "Forbidden"},
                                                       {404, "Not Found"},
                                                       {500, "Internal Server Error"},
                                                       {503, "Service Unavailable"}};
    const auto found = reasons.find(status);
    return found == reasons.end() ? "" : found->second;
  }

 private:
  std::deque<errors::Result<transport::HttpReply>> replies_;
  std::vector<transport::HttpRequest> requests_;
};

// One in-process run: its own environment, input and output around a cmd::client::Context.
struct FakeRun {
  explicit FakeRun(std::string home, std::string input = "")
      : home(std::move(home)), in(std::move(input)) {}

  std::string home;
  std::map<std::string, std::string> env;
  std::istringstream in;
  std::ostringstream out;
  // Standard error; only the request trace writes to it.
  std::ostringstream errors;
  FakeTransport transport;
  bool homeFails = false;

  // env as NAME=value entries, the environment a program started by the run gets.
  std::vector<std::string> environment() const {
    std::vector<std::string> entries;
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    return entries;
  }

  cmd::client::Context context() {
    return cmd::client::Context{
        .args = {},
        .getEnv = lookupIn(env),
        .environment = [this] { return environment(); },
        .homeDirectory = [this]() -> cmd::client::Attempt<std::string> {
          if (homeFails) return std::unexpected(std::string("home directory not found"));
          return home;
        },
        .now = [] { return std::chrono::system_clock::time_point(kFixedTime); },
        .in = in,
        .out = out,
        .inputIsTerminal = false,
        .readLineWithoutEcho = [] { return std::optional<std::string>(); },
        .transport = &transport,
        .errors = &errors,
    };
  }
};

// A run at home in a temporary folder, and the path its configuration file has there, for the
// tests of the configuration's store and of the tokens (the clock's zone is UTC).
struct ConfigHome {
  ConfigHome() { useUtc(); }

  TempDir dir;
  FakeRun fake{dir.path()};
  cmd::client::Context context = fake.context();
  std::string path = dir / ".korvantarc";
};

}  // namespace test_support
