// The built client, run as its own process: what it prints, what it leaves in the home
// directory, its exit status, and that nothing reaches standard error.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/cli/config.h"
#include "tests/support/client_run.h"
#include "tests/support/process.h"
#include "tests/support/raw_server.h"

namespace {

using cmd::client::ConfigFile;
using cmd::client::Endpoint;
using namespace test_support;
using test_support::answer;
using test_support::Outcome;
using test_support::Process;

class Client : public ::testing::Test {
 protected:
  TempDir home;

  // Starts the client with input on standard input and an environment holding only HOME, TZ
  // and the given entries.
  Process start(std::vector<std::string> args, const std::vector<std::string>& environment = {},
                const std::string& input = "") {
    args.insert(args.begin(), KORVANTA_BINARY);
    std::vector<std::string> entries{"HOME=" + home.path().string(), "TZ=UTC"};
    entries.insert(entries.end(), environment.begin(), environment.end());
    for (auto& entry : test_support::sanitizerOptions()) entries.push_back(std::move(entry));
    Process process(std::move(args), entries, input);
    if (!process.started()) ADD_FAILURE() << "cannot start " << KORVANTA_BINARY;
    return process;
  }

  Outcome run(std::vector<std::string> args, const std::string& input = "") {
    return start(std::move(args), {}, input).wait();
  }

  std::string configPath() { return home / ".korvantarc"; }
};

TEST_F(Client, VersionTouchesNoFile) {
  Outcome outcome = run({"--version", "config"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(
      std::regex_match(outcome.out, std::regex("name: korvanta\nversion: 1\\.0\\.4\ncompiler: "
                                               "(gcc|clang) [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << outcome.out;
  EXPECT_EQ(outcome.err, "");
  EXPECT_FALSE(readFile(configPath()).has_value());
}

TEST_F(Client, ConfigureThenListWithStoredToken) {
  Outcome configured = run({"configure"}, "  https://acme.korvanta.example \n");
  EXPECT_EQ(configured.status, 0);
  EXPECT_EQ(configured.out,
            "\nEnter endpoint: \nSuccessfully configured the endpoint. Continue with login: "
            "'korvanta login'\n");
  EXPECT_EQ(readFile(configPath()),
            "{\n \"defaultEndpoint\": \"https://acme.korvanta.example\",\n \"endpoints\": {\n"
            "  \"https://acme.korvanta.example\": {\n   \"token\": \"\",\n   \"modified\": \"\"\n"
            "  }\n }\n}\n");
  EXPECT_EQ(fileMode(configPath()), 0600u);

  Outcome listed = run({"-t", "secret-token-1234", "config"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_TRUE(std::regex_match(
      listed.out, std::regex("Default endpoint: https://acme\\.korvanta\\.example\n"
                             "Configured endpoints:\n"
                             "Endpoint: \\[ https://acme\\.korvanta\\.example \\]\n"
                             "Token: \\*{13}1234 \n"
                             "Modified: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \n")))
      << listed.out;
  auto stored = cmd::client::parseConfig(readFile(configPath()).value_or(""));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->Endpoints.at("https://acme.korvanta.example")->Token, "secret-token-1234");
  EXPECT_EQ(fileMode(configPath()), 0600u);
  EXPECT_EQ(configured.err + listed.err, "");
}

TEST_F(Client, FailuresPrintOneLineOnStandardOutputWithTheirStatus) {
  writeFile(configPath(), "[\"not an object\"]");
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 2},                // usage text
      {{"--bogus"}, 2},       // unknown flag
      {{"config", "-t"}, 1},  // the broken file, flags after the command are the command's
      {{"--endpoint"}, 2},    // missing value
  };
  for (const auto& c : cases) {
    Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, c.status) << outcome.out;
    EXPECT_FALSE(outcome.out.empty());
    EXPECT_EQ(outcome.err, "");
  }
  EXPECT_EQ(readFile(configPath()), "[\"not an object\"]");
}

// A remote command against a port where nothing listens fails in the transport, with one line.
TEST_F(Client, RemoteCommandReachesTheRequestLayer) {
  Outcome outcome = run({"-e", "http://127.0.0.1:1", "-t", "token", "status"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.out.starts_with("Post \"http://127.0.0.1:1/api/v1/cli\": connect: "))
      << outcome.out;
  EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1) << outcome.out;
  EXPECT_EQ(outcome.err, "");
}

// Runs at the same time, each storing a token for an endpoint of its own, keep every token. Each
// waits at most 10 seconds for the save lock; fifty instrumented runs on two cores take about
// half of that, a hundred all of it.
TEST_F(Client, ConcurrentRunsKeepEveryToken) {
  for (int runs : {20, 50}) {
    std::filesystem::remove(configPath());
    std::vector<Process> started;
    for (int i = 0; i < runs; ++i) {
      const std::string n = std::to_string(i);
      started.push_back(start({"-e", "https://e" + n, "-t", "token-" + n, "curl"}));
    }
    for (auto& process : started) {
      Outcome outcome = process.wait();
      EXPECT_EQ(outcome.status, 0) << outcome.out;
      EXPECT_EQ(outcome.err, "");
    }
    auto stored = cmd::client::parseConfig(readFile(configPath()).value_or(""));
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_EQ(stored->Endpoints.size(), static_cast<size_t>(runs));
    for (int i = 0; i < runs; ++i) {
      const std::string n = std::to_string(i);
      auto entry = stored->Endpoints.find("https://e" + n);
      ASSERT_NE(entry, stored->Endpoints.end()) << runs << " runs, e" << n;
      ASSERT_TRUE(entry->second.has_value());
      EXPECT_EQ(entry->second->Token, "token-" + n);
    }
    EXPECT_TRUE(stored->DefaultEndpoint.starts_with("https://e")) << stored->DefaultEndpoint;
    EXPECT_EQ(fileMode(configPath()), 0600u);
  }
}

const std::string kStoredConfig =
    "{\n \"defaultEndpoint\": \"https://d.example\",\n \"endpoints\": {\n  "
    "\"https://d.example\": {\n   \"token\": \"kept\",\n   \"modified\": \"\"\n  }\n }\n}\n";

// A hostile service: the program ends with one line, status 1, nothing on standard error, and
// the configuration file as it was.
TEST_F(Client, SurvivesAHostileServiceWithTheConfigurationIntact) {
  const std::string head = "HTTP/1.1 200 OK\r\n";
  const std::pair<std::string, RawServer::Script> cases[] = {
      {"reset", [](Connection& c) { c.reset(); }},
      {"Content-Length of 10^18", answer(head + "Content-Length: 1000000000000000000\r\n\r\n{}")},
      {"not HTTP", answer("\x1b]0;owned\x07\r\n\r\n")},
      {"gzip cut short",
       answer(
           head +
           "Content-Encoding: gzip\r\nContent-Length: 12\r\n\r\n\x1f\x8b\x08\0\0\0\0\0\0\x03{}")},
      {"redirect to ftp",
       answer("HTTP/1.1 302 Found\r\nLocation: ftp://x/\r\nContent-Length: 0\r\n\r\n")},
      {"redirect loop", answer("HTTP/1.1 307 Again\r\nLocation: /a\r\nContent-Length: 0\r\n\r\n")},
      {"Location with a line break",
       answer("HTTP/1.1 302 Found\r\nLocation: /a%0d%0aX:%20y\r\nContent-Length: 0\r\n\r\n")},
  };
  for (const auto& [name, script] : cases) {
    writeFile(configPath(), kStoredConfig);
    RawServer server(script);
    Outcome outcome = run({"-e", server.url(), "-t", "run-token", "whoami"});
    EXPECT_EQ(outcome.status, 1) << name;
    EXPECT_TRUE(outcome.out.starts_with("Post \"" + server.url() + "/api/v1/cli\": ") ||
                outcome.out.starts_with("Post \"" + server.url() + "/a\": "))
        << name << ": " << outcome.out;
    EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1) << outcome.out;
    EXPECT_EQ(outcome.out.find('\x1b'), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.err, "") << name;
    // The run's token was stored for its endpoint before the request; the rest is as it was.
    auto stored = cmd::client::parseConfig(readFile(configPath()).value_or(""));
    ASSERT_TRUE(stored.has_value()) << name;
    EXPECT_EQ(stored->Endpoints.at("https://d.example")->Token, "kept") << name;
  }
}

// A service that sends a byte at a time keeps the client waiting (there is no overall limit);
// Ctrl-C ends it at once, and the configuration file is left as it was.
TEST_F(Client, WaitsForASlowServiceUntilInterrupted) {
  writeFile(
      configPath(),
      "{\n \"defaultEndpoint\": \"http://slow.example\",\n \"endpoints\": {\n  "
      "\"http://slow.example\": {\n   \"token\": \"kept\",\n   \"modified\": \"\"\n  }\n }\n}\n");
  std::atomic<bool> stop = false;
  RawServer server([&stop](Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    while (!stop && c.send(" ")) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  const std::string before = readFile(configPath()).value_or("");
  // A name that is not local goes through the proxy, which is the slow server here.
  Process client = start({"whoami"}, {"http_proxy=" + server.url()});
  ASSERT_TRUE(client.started());
  // The request went out and the reply is trickling in.
  for (int waited = 0; waited < 200 && server.requests().empty(); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_EQ(server.requests().size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(client.running()) << "the client gave up on a slow service";
  client.signal(SIGINT);
  EXPECT_EQ(client.wait().signal, SIGINT);
  stop = true;
  EXPECT_EQ(readFile(configPath()).value_or(""), before);
}

}  // namespace
