// A load run against korvanta-devservice over plain HTTP on one address: it logs in once, then
// opens CONNECTIONS keep-alive connections at the same moment and sends REQUESTS `whoami`
// commands on each, one after the other, each with the issued token. It prints requests per
// second, the errors, and the latency percentiles of the requests that succeeded.
//
// Usage: devservice_load HOST PORT [CONNECTIONS] [REQUESTS]   (default 200 x 50)
//
// A reply with "Connection: close" is followed by a new connection, as any keep-alive client
// does. Every socket read and write gives up after ten seconds, so a run ends on its own whatever
// the service does; a request without a reply counts as an error, and the next one goes on a new
// connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class Connection {
 public:
  Connection(const std::string& host, int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return;
    timeval guard{10, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    const int on = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() { ::close(socket_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends the request and reads one reply with a Content-Length; its status and body, or status
  // 0 when the exchange failed. Closing tells whether the service closes the connection after.
  int Exchange(const std::string& request, std::string& body, bool& closing) {
    if (!connected_) return 0;
    for (std::string_view rest = request; !rest.empty();) {
      const ssize_t count = ::send(socket_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (count <= 0) return 0;
      rest.remove_prefix(static_cast<std::size_t>(count));
    }
    std::size_t headEnd;
    while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!readMore()) return 0;
    }
    const std::string head = pending_.substr(0, headEnd);
    std::string lowered = head;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto field = lowered.find("\r\ncontent-length:");
    if (!head.starts_with("HTTP/1.1 ") || head.size() < 12 || field == std::string::npos) return 0;
    const std::size_t length = std::strtoul(head.c_str() + field + 17, nullptr, 10);
    closing = lowered.find("\r\nconnection: close") != std::string::npos;
    while (pending_.size() < headEnd + 4 + length) {
      if (!readMore()) return 0;
    }
    body = pending_.substr(headEnd + 4, length);
    pending_.erase(0, headEnd + 4 + length);
    return std::atoi(head.c_str() + 9);
  }

 private:
  bool readMore() {
    char buffer[16384];
    const ssize_t count = ::recv(socket_, buffer, sizeof buffer, 0);
    if (count <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(count));
    return true;
  }

  int socket_;
  bool connected_ = false;
  std::string pending_;
};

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

double percentile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
  return sorted[index];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: devservice_load HOST PORT [CONNECTIONS] [REQUESTS]\n");
    return 2;
  }
  const std::string host = argv[1];
  const int port = std::atoi(argv[2]);
  const int connections = argc > 3 ? std::atoi(argv[3]) : 200;
  const int requests = argc > 4 ? std::atoi(argv[4]) : 50;
  if (port <= 0 || connections <= 0 || requests <= 0) {
    std::fprintf(stderr, "devservice_load: bad arguments\n");
    return 2;
  }

  std::string token;
  {
    std::string page;
    bool closing = false;
    if (Connection(host, port)
            .Exchange("GET /workspace/cli HTTP/1.1\r\nHost: bench\r\n\r\n", page, closing) == 200) {
      const std::string paste = between(page, "id=\"paste-token\">", "<");
      std::string reply;
      if (Connection(host, port).Exchange(post("/api/v1/cli/login", paste, ""), reply, closing) ==
          201) {
        token = between(reply, "\"token\":\"", "\"");
      }
    }
  }
  if (token.empty()) {
    std::fprintf(stderr, "devservice_load: cannot log in at %s:%d\n", host.c_str(), port);
    return 1;
  }

  const std::string whoami = post("/api/v1/cli", token, R"({"version":"1.0","args":["whoami"]})");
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
      auto connection = std::make_unique<Connection>(host, port);
      std::string body;
      for (int sent = 0; sent < requests; ++sent) {
        const auto start = Clock::now();
        bool closing = false;
        const int status = connection->Exchange(whoami, body, closing);
        if (status == 0 || closing) connection = std::make_unique<Connection>(host, port);
        if (status != 200 || body.find("\"output\"") == std::string::npos) {
          ++errors;
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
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
