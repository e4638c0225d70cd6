// Load runs against korvanta-devservice over plain HTTP on 127.0.0.1. Both log in once, then:
//
//   devservice_load PORT [CONNECTIONS] [REQUESTS]   (default 200 x 50)
//     opens CONNECTIONS keep-alive connections at the same moment and sends REQUESTS `whoami`
//     commands on each, one after the other, each with the issued token. It prints requests per
//     second, the errors, and the latency percentiles of the requests that succeeded.
//
//   devservice_load --hold HELD PORT [REQUESTS]     (default 5 requests)
//     opens HELD connections, each of which sends the start of a request head and then nothing,
//     gives the service a second to take them all in, and while they are held sends REQUESTS
//     `whoami` commands one after the other, each on a connection of its own. It prints each
//     one's time (connecting, sending and the whole reply), the errors, and how many held
//     connections the service still kept open.
//
// A reply with "Connection: close" is followed by a new connection, as any keep-alive client
// does. Every socket read and write gives up after ten seconds, so a run ends on its own whatever
// the service does; a request without a reply counts as an error, and the next one goes on a new
// connection.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pkg/cli/service_paths.h"
#include "tests/support/raw_socket.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_support::Connection;

std::string between(const std::string& text, const std::string& before, const std::string& after) {
  const auto start = text.find(before);
  if (start == std::string::npos) return "";
  const auto end = text.find(after, start + before.size());
  if (end == std::string::npos) return "";
  return text.substr(start + before.size(), end - start - before.size());
}

std::string post(const std::string& path, const std::string& bearer, const std::string& body) {
  return "POST " + path +
         " HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
         bearer + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The reply to request on the connection, if one came whole.
std::optional<test_support::Reply> exchange(Connection& connection, const std::string& request) {
  if (!connection.connected() || !connection.send(request)) return std::nullopt;
  return connection.readReply();
}

bool isWhoamiReply(const std::optional<test_support::Reply>& reply) {
  return reply && reply->status == 200 && reply->body.find("\"output\"") != std::string::npos;
}

// A token issued for a paste token from the service's page; empty when that fails.
std::string logIn(int port) {
  Connection page = Connection::to(port);
  const auto shown = exchange(page, "GET /workspace/cli HTTP/1.1\r\nHost: bench\r\n\r\n");
  if (!shown || shown->status != 200) return "";
  const std::string paste = between(shown->body, "id=\"paste-token\">", "<");
  Connection login = Connection::to(port);
  const auto issued = exchange(login, post(cli::kLoginPath, paste, ""));
  if (!issued || issued->status != 201) return "";
  return between(issued->body, "\"token\":\"", "\"");
}

std::string whoamiRequest(const std::string& token) {
  return post(cli::kCommandPath, token, R"({"version":"1.0","args":["whoami"]})");
}

double percentile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
  return sorted[index];
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One load connection's run: its requests in turn, with their latencies.
void runConnection(int port, const std::string& request, int requests, std::vector<double>& mine,
                   std::atomic<long>& errors) {
  Connection connection = Connection::to(port);
  for (int sent = 0; sent < requests; ++sent) {
    const auto start = Clock::now();
    const auto reply = exchange(connection, request);
    if (!reply || reply->header("Connection") == "close") connection = Connection::to(port);
    if (!isWhoamiReply(reply)) {
      ++errors;
      continue;
    }
    mine.push_back(millisecondsSince(start));
  }
}

int load(int port, int connections, int requests, const std::string& token) {
  const std::string whoami = whoamiRequest(token);
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
  std::atomic<long> errors = 0;
  std::atomic<int> ready = 0;
  std::atomic<bool> go = false;
  std::vector<std::thread> threads;
  for (int index = 0; index < connections; ++index) {
    threads.emplace_back([&, index] {
      auto& mine = latencies[static_cast<std::size_t>(index)];
      mine.reserve(static_cast<std::size_t>(requests));
      ++ready;
      while (!go) std::this_thread::yield();
      runConnection(port, whoami, requests, mine, errors);
    });
  }
  while (ready < connections) std::this_thread::yield();
  const auto start = Clock::now();
  go = true;
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<double> all;
  for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
  std::sort(all.begin(), all.end());
  std::printf(
      "%d connections x %d requests: %zu ok, %ld errors in %.2f s, %.0f requests/s, "
      "latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
      connections, requests, all.size(), errors.load(), seconds,
      static_cast<double>(all.size()) / seconds, percentile(all, 0.50), percentile(all, 0.99),
      all.empty() ? 0.0 : all.back());
  return errors == 0 ? 0 : 1;
}

// Whether the connection is still open and nothing has come on it.
bool quietAndOpen(const Connection& connection) {
  pollfd entry{connection.socket(), POLLIN, 0};
  return connection.connected() && ::poll(&entry, 1, 0) == 0;
}

int hold(int port, int held, int requests, const std::string& token) {
  std::vector<Connection> connections;
  connections.reserve(static_cast<std::size_t>(held));
  const auto opening = Clock::now();
  for (int index = 0; index < held; ++index) {
    connections.push_back(Connection::to(port));
    connections.back().send("POST /api/v1/cli HTTP/1.1\r\nHost: bench\r\n");
  }
  const double openedIn = millisecondsSince(opening);
  // A connection counts as open once the client's connect returns, before the service has
  // accepted it; the requests are timed against connections the service holds.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  const std::string whoami = whoamiRequest(token);
  std::vector<double> times;
  int errors = 0;
  for (int sent = 0; sent < requests; ++sent) {
    const auto start = Clock::now();
    Connection connection = Connection::to(port);
    const auto reply = exchange(connection, whoami);
    times.push_back(millisecondsSince(start));
    errors += isWhoamiReply(reply) ? 0 : 1;
  }
  const auto open = std::count_if(connections.begin(), connections.end(), quietAndOpen);

  std::printf(
      "%d held connections (opened in %.0f ms, %ld still open after): %d requests, "
      "%d errors, each in ms:",
      held, openedIn, static_cast<long>(open), requests, errors);
  for (const double time : times) std::printf(" %.2f", time);
  std::printf(", max %.2f ms\n",
              times.empty() ? 0.0 : *std::max_element(times.begin(), times.end()));
  return errors == 0 ? 0 : 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: devservice_load PORT [CONNECTIONS] [REQUESTS]\n"
               "       devservice_load --hold HELD PORT [REQUESTS]\n");
  return 2;
}

struct Plan {
  int port = 0;
  int connections = 200;
  int requests = 50;
  int held = 0;  // holding connections open instead of loading them
};

// PORT [CONNECTIONS] [REQUESTS], or --hold HELD PORT [REQUESTS].
std::optional<Plan> planOf(const std::vector<std::string>& args) {
  Plan plan;
  const bool holding = !args.empty() && args[0] == "--hold";
  std::size_t next = holding ? 1 : 0;
  const auto number = [&](int fallback) {
    return next < args.size() ? std::atoi(args[next++].c_str()) : fallback;
  };
  if (holding) {
    plan.held = number(0);
    plan.port = number(0);
    plan.requests = number(5);
  } else {
    plan.port = number(0);
    plan.connections = number(200);
    plan.requests = number(50);
  }
  if (next != args.size() || plan.port <= 0 || plan.connections <= 0 || plan.requests <= 0 ||
      (holding && plan.held <= 0)) {
    return std::nullopt;
  }
  return plan;
}

}  // namespace

// The caller raises the open-file limit (bench/devservice-load/run does): every connection is a
// descriptor of this process too.
int main(int argc, char** argv) {
  const auto plan = planOf(std::vector<std::string>(argv + 1, argv + argc));
  if (!plan) return usage();
  const std::string token = logIn(plan->port);
  if (token.empty()) {
    std::fprintf(stderr, "devservice_load: cannot log in at 127.0.0.1:%d\n", plan->port);
    return 1;
  }
  if (plan->held > 0) return hold(plan->port, plan->held, plan->requests, token);
  return load(plan->port, plan->connections, plan->requests, token);
}
