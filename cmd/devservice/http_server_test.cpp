#include "cmd/devservice/http_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/raw_socket.h"

namespace cmd::devservice {
namespace {

using namespace std::chrono_literals;
using test_support::Connection;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::size_t kMiB = 1 << 20;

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

std::vector<Route> testRoutes() {
  return {
      {"POST", "/echo", Route::Match::Exact,
       [](const HttpRequest& request) {
         return HttpReply{200, "application/octet-stream", {}, request.body};
       }},
      {"GET", "/ping", Route::Match::Exact,
       [](const HttpRequest&) {
         return HttpReply{200, "text/plain", {}, "pong"};
       }},
      {"GET", "/files/", Route::Match::Prefix,
       [](const HttpRequest& request) {
         return HttpReply{
             200, "text/plain", {{"X-Field", std::string(request.Field("x-FIELD"))}}, request.path};
       }},
      {"GET", "/fails", Route::Match::Exact,
       [](const HttpRequest&) -> HttpReply { throw std::runtime_error("broken"); }},
  };
}

class HttpServerTest : public ::testing::Test {
 protected:
  void Start(HttpLimits limits) {
    server_ = std::make_unique<HttpServer>(testRoutes(), limits);
    server_->SetLogger([this](const LogEntry& entry) {
      std::lock_guard lock(logMutex_);
      log_.push_back(std::string(entry.method) + " " + std::string(entry.path) + " " +
                     std::to_string(entry.status));
    });
    const auto port = server_->Bind("127.0.0.1", 0);
    ASSERT_TRUE(port.has_value()) << port.error();
    port_ = *port;
    // Two threads, as on a machine of two cores.
    thread_ = std::thread([this] { server_->Run(2); });
  }

  void TearDown() override {
    if (server_) server_->Stop();
    if (thread_.joinable()) thread_.join();
  }

  // Sends the request whole and reads the reply up to the end of the connection.
  std::string Exchange(const std::string& request) {
    Connection client = Connection::to(port_);
    EXPECT_TRUE(client.connected());
    client.send(request);
    return client.readToEnd();
  }

  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex logMutex_;
  std::vector<std::string> log_;  // written on the server's threads; read after Stop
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
      {"chunked and length", post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
      {"two lengths", post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
      {"length not a number", post + "Content-Length: 3x\r\n\r\n", 400},
      {"blank before the colon", post + "Content-Length : 3\r\n\r\n", 400},
      {"folded line", post + "X-Note: a\r\n b\r\n\r\n", 400},
      {"other transfer coding", post + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"two transfer codings",
       post + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"content coding", post + "Content-Encoding: gzip\r\nContent-Length: 3\r\n\r\n", 415},
      {"other expectation", post + "Expect: 200-ok\r\nContent-Length: 3\r\n\r\n", 417},
      {"head too large", post + "X-Filler: " + std::string(20000, 'a') + "\r\n\r\n", 431},
      {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      // The parser reads a chunk's line end together with the next chunk's size line.
      {"chunk without its line end",
       post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n0\r\n\r\n", 400},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", 400},
      {"another version", "GET /ping HTTP/2.0\r\nHost: t\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    Connection client = Connection::to(port_);
    ASSERT_TRUE(client.connected()) << c.name;
    ASSERT_TRUE(client.send(c.request)) << c.name;
    // The client still has its side open: the server answers and closes on its own.
    const std::string reply = client.readToEnd();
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
      {"HTTP/1.0, which closes by default",
       "POST /echo HTTP/1.0\r\nHost: t\r\nContent-Length: 3\r\n\r\n1.0", "1.0"},
  };
  for (const auto& c : cases) {
    const std::string reply = Exchange(c.request);
    EXPECT_EQ(statusOf(reply), 200) << c.name << ": " << reply.substr(0, 80);
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + c.body)) << c.name << ": " << reply;
  }

  Connection large = Connection::to(port_);
  large.send(
      "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1048576\r\nConnection: close\r\n\r\n" +
      std::string(kMiB, 'z'));
  const std::string reply = large.readToEnd();
  EXPECT_EQ(statusOf(reply), 200);
  EXPECT_TRUE(reply.ends_with(std::string(kMiB, 'z')));
}

TEST_F(HttpServerTest, KeepAliveServesRequestsInTurn) {
  Start(patientLimits());
  Connection client = Connection::to(port_);
  // Two requests in one write, then a third after the first replies.
  client.send(
      "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\none"
      "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n");
  const auto one = client.readReply();
  const auto two = client.readReply();
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->body, "one");
  EXPECT_EQ(two->body, "two");
  EXPECT_EQ(two->header("Connection"), std::nullopt);

  // A client that waits for the go-ahead before its body gets it.
  client.send(
      "POST /echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n"
      "Connection: close\r\n\r\n");
  EXPECT_EQ(client.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  client.send("three");
  const std::string last = client.readToEnd();
  EXPECT_EQ(statusOf(last), 200);
  EXPECT_TRUE(last.ends_with("three")) << last;
}

TEST_F(HttpServerTest, AConnectionEndsAfterItsLastRequest) {
  HttpLimits limits = patientLimits();
  limits.maxRequestsPerConnection = 3;
  Start(limits);
  Connection client = Connection::to(port_);
  std::string requests;
  for (int index = 0; index < 4; ++index) requests += "GET /ping HTTP/1.1\r\nHost: t\r\n\r\n";
  client.send(requests);
  for (int index = 0; index < 3; ++index) {
    const auto reply = client.readReply();
    ASSERT_TRUE(reply) << index;
    EXPECT_EQ(reply->body, "pong");
    EXPECT_EQ(reply->header("Connection") == "close", index == 2) << index;
  }
  EXPECT_EQ(client.readToEnd(), "");
}

TEST_F(HttpServerTest, RoutesMethodsAndFaults) {
  Start(patientLimits());
  const struct {
    std::string request;
    int status;
    std::string inBody;
    std::string allow;
  } cases[] = {
      {"GET /ping HTTP/1.1\r\n", 200, "pong", ""},
      {"GET /ping?x=1 HTTP/1.1\r\n", 200, "pong", ""},
      {"GET /pingx HTTP/1.1\r\n", 404, "no such path: /pingx", ""},
      {"POST /ping HTTP/1.1\r\nContent-Length: 0\r\n", 405, "method not allowed: POST",
       "GET, HEAD"},
      {"GET /echo HTTP/1.1\r\n", 405, "method not allowed", "POST"},
      // A prefix route sees the path with its escapes decoded, and fields by any case.
      {"GET /files/a%20b%2Fc%zz HTTP/1.1\r\nX-Field: value\r\n", 200, "/files/a b/c%zz", ""},
      {"GET /fails HTTP/1.1\r\n", 500, "the service failed on this request", ""},
  };
  for (const auto& c : cases) {
    Connection client = Connection::to(port_);
    client.send(c.request + "Host: t\r\n\r\n");
    const auto reply = client.readReply();
    ASSERT_TRUE(reply) << c.request;
    EXPECT_EQ(reply->status, c.status) << c.request;
    EXPECT_THAT(reply->body, HasSubstr(c.inBody)) << c.request;
    EXPECT_EQ(reply->header("Allow").value_or(""), c.allow) << c.request;
  }

  Connection client = Connection::to(port_);
  client.send("GET /files/x HTTP/1.1\r\nHost: t\r\nX-Field: seen\r\n\r\n");
  EXPECT_EQ(client.readReply()->header("X-Field"), "seen");

  // HEAD: the length of what GET would send, and no body; the connection goes on after it.
  client.send("HEAD /ping HTTP/1.1\r\nHost: t\r\n\r\nGET /ping HTTP/1.1\r\nHost: t\r\n\r\n");
  const std::string head = client.readUntil("\r\n\r\n");
  EXPECT_THAT(head, HasSubstr("Content-Length: 4\r\n"));
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
  EXPECT_THAT(head, Not(HasSubstr("pong")));
  const auto after = client.readReply();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "pong");
}

TEST_F(HttpServerTest, EveryRequestIsLoggedTheRefusedOnesToo) {
  Start(patientLimits());
  Exchange("GET /ping HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  Exchange("POST /echo?q=1 HTTP/1.1\r\nHost: t\r\nContent-Length: 99999999\r\n\r\n");
  Exchange("GET /nowhere HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  server_->Stop();
  thread_.join();
  EXPECT_THAT(log_, ::testing::ElementsAre("GET /ping 200", "POST /echo 413", "GET /nowhere 404"));
}

TEST_F(HttpServerTest, AHeadMustArriveInTime) {
  HttpLimits limits;
  limits.headTimeout = 300ms;
  Start(limits);

  // A byte at a time, each well within any read timeout, never finishing the head.
  Connection slow = Connection::to(port_);
  std::atomic<bool> trickling = true;
  std::thread trickler([&] {
    const std::string head = "GET /ping HTTP/1.1\r\nHost: t\r\nX-Slow: " + std::string(1000, 'a');
    for (std::size_t index = 0; trickling && index < head.size(); ++index) {
      if (!slow.send(head.substr(index, 1))) break;
      std::this_thread::sleep_for(20ms);
    }
  });
  const std::string reply = slow.readToEnd();
  trickling = false;
  trickler.join();
  EXPECT_EQ(statusOf(reply), 408) << reply;

  // A connection that sends nothing is closed without a word, and so is an idle one after its
  // reply.
  Connection silent = Connection::to(port_);
  EXPECT_EQ(silent.readToEnd(), "");
  Connection idle = Connection::to(port_);
  idle.send("GET /ping HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(idle.readReply()->body, "pong");
  EXPECT_EQ(idle.readToEnd(), "");
}

TEST_F(HttpServerTest, ABodyMustArriveInTime) {
  HttpLimits limits = patientLimits();
  limits.bodyTimeout = 300ms;
  Start(limits);
  Connection client = Connection::to(port_);
  client.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc");
  const auto reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 408);
  EXPECT_THAT(reply->body, HasSubstr("request body not complete in time"));
}

// Requests from clients that behave, each answered while the others hold their connections.
void expectAnswered(int port, int requests) {
  for (int request = 0; request < requests; ++request) {
    Connection client = Connection::to(port);
    ASSERT_TRUE(client.connected()) << request;
    client.send("GET /ping HTTP/1.1\r\nHost: t\r\n\r\n");
    const auto reply = client.readReply();
    ASSERT_TRUE(reply) << "request " << request << " had no reply";
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "pong");
  }
}

TEST_F(HttpServerTest, SlowClientsDoNotStarveOthers) {
  // Deadlines far away, so the slow clients hold on for the whole test.
  Start(patientLimits());
  constexpr int kSlowClients = 40;
  std::vector<Connection> slow;
  for (int index = 0; index < kSlowClients; ++index) {
    slow.push_back(Connection::to(port_));
    ASSERT_TRUE(slow.back().connected());
  }
  std::atomic<bool> trickling = true;
  std::thread trickler([&] {
    const std::string head = "GET /ping HTTP/1.1\r\nHost: t\r\nX-Slow: " + std::string(4000, 'a');
    for (std::size_t index = 0; trickling && index < head.size(); ++index) {
      for (auto& client : slow) client.send(head.substr(index, 1));
      std::this_thread::sleep_for(20ms);
    }
  });
  std::this_thread::sleep_for(100ms);  // every slow client has begun its head

  expectAnswered(port_, 5);
  trickling = false;
  trickler.join();
}

// Whether the connection is still open and nothing has come on it.
bool quietAndOpen(const Connection& connection) {
  pollfd entry{connection.socket(), POLLIN, 0};
  return ::poll(&entry, 1, 0) == 0;
}

TEST_F(HttpServerTest, ThousandsOfOpenConnectionsDoNotStarveOthers) {
  constexpr int kHeld = 2000;
  // Both ends of every connection are in this process, with a few to spare.
  if (RaiseOpenFileLimit() < 2 * kHeld + 100) {
    GTEST_SKIP() << "the open-file limit is below " << 2 * kHeld + 100;
  }
  Start(patientLimits());
  std::vector<Connection> held;
  held.reserve(kHeld);
  for (int index = 0; index < kHeld; ++index) {
    held.push_back(Connection::to(port_));
    ASSERT_TRUE(held.back().connected()) << index;
    // Half of them in the middle of a head, half silent.
    if (index % 2 == 0) held.back().send("GET /ping HTTP/1.1\r\nHost: t\r\n");
  }

  expectAnswered(port_, 5);

  // The held connections were not dropped to make room: each is still open, and each can still
  // finish its request.
  int open = 0;
  for (const Connection& connection : held) open += quietAndOpen(connection) ? 1 : 0;
  EXPECT_EQ(open, kHeld);
  for (int index : {0, 1, kHeld - 2, kHeld - 1}) {
    Connection& connection = held[static_cast<std::size_t>(index)];
    connection.send(index % 2 == 0 ? "\r\n" : "GET /ping HTTP/1.1\r\nHost: t\r\n\r\n");
    const auto reply = connection.readReply();
    ASSERT_TRUE(reply) << index;
    EXPECT_EQ(reply->body, "pong") << index;
  }
}

TEST(RaiseOpenFileLimit, TakesTheSoftLimitToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  const std::size_t raised = RaiseOpenFileLimit();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, after.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  EXPECT_EQ(raised, after.rlim_cur);
}

}  // namespace
}  // namespace cmd::devservice
