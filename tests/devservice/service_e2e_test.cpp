// Runs korvanta-devservice as built: how it starts, fails to start, and stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/devservice.h"
#include "tests/support/raw_socket.h"

namespace {

using test_support::DevService;
using test_support::Outcome;
using ::testing::HasSubstr;

// The soft and hard limits of open files of a running process, as /proc shows them.
std::string openFileLimits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.starts_with("Max open files")) return line;
  }
  return "";
}

// Lowers this process's soft limit of open files below the hard one while it lives, as login
// shells commonly set it, so that a program started meanwhile inherits that.
class LowSoftLimit {
 public:
  LowSoftLimit() {
    getrlimit(RLIMIT_NOFILE, &original_);
    rlimit lowered = original_;
    lowered.rlim_cur = std::min<rlim_t>(original_.rlim_max / 2, 256);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~LowSoftLimit() { setrlimit(RLIMIT_NOFILE, &original_); }
  LowSoftLimit(const LowSoftLimit&) = delete;
  LowSoftLimit& operator=(const LowSoftLimit&) = delete;

 private:
  rlimit original_{};
};

TEST(DevService, RaisesItsOpenFileLimitAndStopsCleanlyOnASignal) {
  std::optional<DevService> started;
  {
    LowSoftLimit low;
    started.emplace(DEVSERVICE_BINARY);
  }
  DevService& service = *started;
  std::istringstream limits(
      openFileLimits(service.pid()).substr(std::string("Max open files").size()));
  std::string soft;
  std::string hard;
  limits >> soft >> hard;
  ASSERT_FALSE(soft.empty());
  EXPECT_EQ(soft, hard);

  const int port = std::stoi(service.url().substr(service.url().rfind(':') + 1));
  auto client = test_support::Connection::to(port);
  client.send("GET /workspace/cli HTTP/1.1\r\nHost: t\r\n\r\n");
  const auto page = client.readReply();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  // Stopped with a connection still open.
  const Outcome stopped = service.stop();
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_EQ(stopped.signal, 0);
  EXPECT_THAT(stopped.err, HasSubstr("127.0.0.1 GET /workspace/cli 200\n"));
}

TEST(DevService, AStartThatFailsSaysWhyInOneLine) {
  DevService holder(DEVSERVICE_BINARY);
  const std::string taken = holder.url().substr(std::string("http://").size());
  const struct {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {{"--listen", taken}, "korvanta-devservice: cannot listen on " + taken + ": "},
      {{"--tls-cert", "/nonexistent/cert.pem", "--tls-key", "/nonexistent/key.pem"},
       "korvanta-devservice: cannot load the TLS certificate or key\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{DEVSERVICE_BINARY, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome outcome = test_support::run(args, test_support::childEnvironment());
    EXPECT_EQ(outcome.status, 1) << c.message;
    EXPECT_EQ(outcome.out, "") << c.message;
    EXPECT_TRUE(outcome.err.starts_with(c.message)) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  }
}

}  // namespace
