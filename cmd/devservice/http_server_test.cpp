#include "cmd/devservice/http_server.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace cmd::devservice {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::size_t kMiB = 1 << 20;

// A client socket speaking raw bytes. Every read and write gives up after ten seconds, only so
// that a broken server fails the test instead of hanging it.
class RawClient {
 public:
  explicit RawClient(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval guard{10, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(socket_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return connected_; }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t count = ::send(socket_, data.data(), data.size(), MSG_NOSIGNAL);
      if (count <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
  }

  // What arrives until the server closes the connection (or the guard gives up).
  std::string ReadToEnd() {
    std::string text;
    while (ReadSome(text)) {
    }
    return text;
  }

  // What arrives until it holds the text, the end of the connection, or the guard gives up.
  std::string ReadUntil(std::string_view wanted) {
    std::string text;
    while (text.find(wanted) == std::string::npos && ReadSome(text)) {
    }
    return text;
  }

 private:
  bool ReadSome(std::string& into) {
    char buffer[4096];
    const ssize_t count = ::recv(socket_, buffer, sizeof buffer, 0);
    if (count <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(count));
    return true;
  }

  int socket_;
  bool connected_ = false;
};

int statusOf(const std::string& reply) {
  if (!reply.starts_with("HTTP/1.1 ") || reply.size() < 12) return 0;
  return std::stoi(reply.substr(9, 3));
}

std::string chunked(const std::vector<std::string>& chunks) {
  std::string body;
  char size[32];
  for (const auto& chunk : chunks) {
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    body += size + chunk + "\r\n";
  }
  return body + "0\r\n\r\n";
}

class HttpServerTest : public ::testing::Test {
 protected:
  void Start(HttpLimits limits) {
    server_ = std::make_unique<HttpServer>(limits);
    server_->Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.body, "application/octet-stream");
    });
    server_->Get("/ping", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("pong", "text/plain");
    });
    port_ = server_->Bind("127.0.0.1", 0);
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
  }

  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  // Sends the request whole and reads the reply up to the end of the connection.
  std::string Exchange(const std::string& request) {
    RawClient client(port_);
    EXPECT_TRUE(client.Connected());
    client.Send(request);
    return client.ReadToEnd();
  }

  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  std::thread thread_;
};

// Long deadlines, so that a reply that comes has not waited for one.
HttpLimits patientLimits() {
  HttpLimits limits;
  limits.headTimeout = 60s;
  limits.bodyTimeout = 60s;
  return limits;
}

TEST_F(HttpServerTest, RefusesWhatPassesTheLimitsBeforeReadingIt) {
  Start(patientLimits());
  const std::string post = "POST /echo HTTP/1.1\r\nHost: test\r\n";
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      // None of these sends its body: the reply comes without it.
      {"absurd length", post + "Content-Length: 99999999999999999999999\r\n\r\n", 413},
      {"length one past", post + "Content-Length: 1048577\r\n\r\n", 413},
      {"chunk larger than the limit", post + "Transfer-Encoding: chunked\r\n\r\n100001\r\n", 413},
      {"chunk size of many digits",
       post + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\n", 413},
      {"length and chunked", post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"two lengths", post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
      {"length not a number", post + "Content-Length: 3x\r\n\r\n", 400},
      {"blank before the colon", post + "Content-Length : 3\r\n\r\n", 400},
      {"folded line", post + "X-Note: a\r\n b\r\n\r\n", 400},
      {"other transfer coding", post + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"content coding", post + "Content-Encoding: gzip\r\nContent-Length: 3\r\n\r\n", 415},
      {"other expectation", post + "Expect: 200-ok\r\nContent-Length: 3\r\n\r\n", 417},
      {"head too large", post + "X-Filler: " + std::string(20000, 'a') + "\r\n\r\n", 431},
      {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"chunk without its line end", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n", 400},
  };
  for (const auto& c : cases) {
    RawClient client(port_);
    ASSERT_TRUE(client.Connected()) << c.name;
    ASSERT_TRUE(client.Send(c.request)) << c.name;
    // The client still has its side open: the server answers and closes on its own.
    const std::string reply = client.ReadToEnd();
    EXPECT_EQ(statusOf(reply), c.status) << c.name << ": " << reply.substr(0, 80);
    EXPECT_THAT(reply, HasSubstr("Connection: close")) << c.name;
    EXPECT_THAT(reply, HasSubstr("{\"error\":{\"message\":")) << c.name;
  }
}

TEST_F(HttpServerTest, ChunkedBodiesAreHeldToTheLimitWhileReading) {
  Start(patientLimits());
  const std::string head =
      "POST /echo HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\nConnection: "
      "close\r\n\r\n";
  // Small chunks that add up to more than the limit: refused once the sum passes it, while the
  // rest is still being sent.
  // The body never ends: the refusal cannot wait for its end.
  const std::vector<std::string> many(17, std::string(64 << 10, 'x'));
  std::string endless = chunked(many);
  endless.resize(endless.size() - std::string_view("0\r\n\r\n").size());
  EXPECT_EQ(statusOf(Exchange(head + endless)), 413);

  // Exactly the limit is a body like any other.
  const std::vector<std::string> exact(16, std::string(64 << 10, 'y'));
  const std::string reply = Exchange(head + chunked(exact));
  EXPECT_EQ(statusOf(reply), 200) << reply.substr(0, 80);
  EXPECT_THAT(reply, HasSubstr("Content-Length: " + std::to_string(kMiB)));
}

TEST_F(HttpServerTest, ChunkedAndLengthBodiesReachTheHandler) {
  Start(patientLimits());
  const struct {
    const char* name;
    std::string request;
    std::string body;
  } cases[] = {
      {"chunks with extensions and trailers",
       "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: Chunked\r\nConnection: close\r\n\r\n"
       "5;name=value\r\nhello\r\n1\r\n \r\n05\r\nworld\r\n0\r\nX-Trailer: 1\r\n\r\n",
       "hello world"},
      {"empty chunked body",
       "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
       "0\r\n\r\n",
       ""},
      {"length with leading zeros",
       "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 0003\r\nConnection: close\r\n\r\nabc",
       "abc"},
      {"identity content coding",
       "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Encoding: identity\r\nContent-Length: 2\r\n"
       "Connection: close\r\n\r\nok",
       "ok"},
      {"empty lines before the request",
       "\r\n\r\nPOST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nConnection: close\r\n\r\nz",
       "z"},
  };
  for (const auto& c : cases) {
    const std::string reply = Exchange(c.request);
    EXPECT_EQ(statusOf(reply), 200) << c.name << ": " << reply.substr(0, 80);
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + c.body)) << c.name << ": " << reply;
  }

  RawClient large(port_);
  large.Send(
      "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1048576\r\nConnection: close\r\n\r\n" +
      std::string(kMiB, 'z'));
  const std::string reply = large.ReadToEnd();
  EXPECT_EQ(statusOf(reply), 200);
  EXPECT_TRUE(reply.ends_with(std::string(kMiB, 'z')));
}

TEST_F(HttpServerTest, KeepAliveServesRequestsInTurn) {
  Start(patientLimits());
  RawClient client(port_);
  // Two requests in one write, then a third after the first replies.
  client.Send(
      "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\none"
      "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n");
  std::string replies = client.ReadUntil("two");
  EXPECT_THAT(replies, HasSubstr("\r\n\r\none"));
  EXPECT_TRUE(replies.ends_with("\r\n\r\ntwo")) << replies;

  // A client that waits for the go-ahead before its body gets it.
  client.Send(
      "POST /echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n"
      "Connection: close\r\n\r\n");
  EXPECT_EQ(client.ReadUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  client.Send("three");
  const std::string last = client.ReadToEnd();
  EXPECT_EQ(statusOf(last), 200);
  EXPECT_TRUE(last.ends_with("three")) << last;
}

TEST_F(HttpServerTest, AHeadMustArriveInTime) {
  HttpLimits limits;
  limits.headTimeout = 300ms;
  Start(limits);

  // A byte at a time, each well within any read timeout, never finishing the head.
  RawClient slow(port_);
  std::atomic<bool> trickling = true;
  std::thread trickler([&] {
    const std::string head = "GET /ping HTTP/1.1\r\nHost: t\r\nX-Slow: " + std::string(1000, 'a');
    for (std::size_t index = 0; trickling && index < head.size(); ++index) {
      if (!slow.Send(head.substr(index, 1))) break;
      std::this_thread::sleep_for(20ms);
    }
  });
  const std::string reply = slow.ReadToEnd();
  trickling = false;
  trickler.join();
  EXPECT_EQ(statusOf(reply), 408) << reply;

  // A connection that sends nothing is closed without a word.
  RawClient silent(port_);
  EXPECT_EQ(silent.ReadToEnd(), "");
}

TEST_F(HttpServerTest, SlowClientsDoNotStarveOthers) {
  // Deadlines far away, so the slow clients hold on for the whole test; more of them than
  // cpp-httplib's own pool has threads.
  Start(patientLimits());
  constexpr int kSlowClients = 40;
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int index = 0; index < kSlowClients; ++index) {
    slow.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(slow.back()->Connected());
  }
  std::atomic<bool> trickling = true;
  std::thread trickler([&] {
    const std::string head = "GET /ping HTTP/1.1\r\nHost: t\r\nX-Slow: " + std::string(4000, 'a');
    for (std::size_t index = 0; trickling && index < head.size(); ++index) {
      for (auto& client : slow) client->Send(head.substr(index, 1));
      std::this_thread::sleep_for(20ms);
    }
  });
  std::this_thread::sleep_for(100ms);  // every slow client has begun its head

  for (int request = 0; request < 5; ++request) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(10);
    client.set_read_timeout(10);
    auto reply = client.Get("/ping");
    if (!reply) {
      ADD_FAILURE() << "request " << request << ": " << httplib::to_string(reply.error());
      break;
    }
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "pong");
  }
  trickling = false;
  trickler.join();
  slow.clear();
}

}  // namespace
}  // namespace cmd::devservice
