#include "cmd/cli/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include "cmd/cli/test_server.h"
#include "cmd/cli/test_support.h"

namespace cmd::cli {
namespace {

using testing::FakeRun;
using testing::TestServer;

const ::cli::CliRequest kWhoami{"1.0", {"whoami", "<&>"}, {{"b", "2"}, {"a", "1"}}};
const std::string kWhoamiJSON =
    R"({"version":"1.0","args":["whoami","\u003c\u0026\u003e"],"answers":{"a":"1","b":"2"}})";

TEST(PostWithJSON, SendsTheRecordWithItsHeadersAndReadsAReplyOfAnyStatus) {
  TestServer server;
  server.reply(500, R"({"error":{"message":"M"},"output":"aGk="})");
  FakeRun run("");
  const Context context = run.context();
  auto response = postWithJSON(context, server.url() + "/api/v1/cli", "tok", kWhoami);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->Error, ::cli::CliError{"M"});
  EXPECT_EQ(response->Output, "aGk=");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/v1/cli");
  EXPECT_EQ(requests[0].body, kWhoamiJSON);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(kWhoamiJSON.size()));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].header("User-Agent"), "korvanta/1.0.4");
  EXPECT_NE(requests[0].header("Accept-Encoding").find("gzip"), std::string::npos);
}

TEST(PostWithJSON, FailsOnABodyThatIsNotAJSONObject) {
  TestServer server;
  const std::string bodies[] = {"<html><body>Welcome</body></html>", "", "[]", "null",
                                R"({"output":"aGk)"};
  for (const auto& body : bodies) server.reply(200, body);
  FakeRun run("");
  const Context context = run.context();
  const std::string url = server.url() + "/api/v1/cli";
  for (const auto& body : bodies) {
    auto response = postWithJSON(context, url, "tok", kWhoami);
    ASSERT_FALSE(response) << body;
    EXPECT_TRUE(response.error().starts_with("Post \"" + url + "\": invalid reply (HTTP 200): "))
        << response.error();
    EXPECT_EQ(response.error().find('\n'), std::string::npos);
  }
}

std::string gzipped(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TEST(PostWithJSON, DecodesACompressedReply) {
  TestServer server;
  server.reply({200,
                gzipped(R"({"output":"Z3ppcA=="})"),
                {{"Content-Encoding", "gzip"}},
                "application/octet-stream"});
  FakeRun run("");
  const Context context = run.context();
  auto response = postWithJSON(context, server.url() + "/api/v1/cli", "t", kWhoami);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->Output, "Z3ppcA==");
}

TEST(PostJSON, FollowsRedirectsAsClientsDo) {
  struct Case {
    int status;
    std::string method;  // of the repeated request
    bool body;
  };
  const Case cases[] = {{301, "GET", false},
                        {302, "GET", false},
                        {303, "GET", false},
                        {307, "POST", true},
                        {308, "POST", true}};
  for (const auto& testCase : cases) {
    TestServer server;
    server.reply({testCase.status, "", {{"Location", "/moved?x=1"}}});
    server.reply(200, R"({"output":"b2s="})");
    FakeRun run("");
    const Context context = run.context();
    auto reply = postJSON(context, server.url() + "/api/v1/cli", "tok", kWhoamiJSON);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, testCase.method) << testCase.status;
    EXPECT_EQ(requests[1].path, "/moved");
    EXPECT_EQ(requests[1].body, testCase.body ? kWhoamiJSON : "") << testCase.status;
    EXPECT_EQ(requests[1].hasHeader("Content-Type"), testCase.body) << testCase.status;
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");
  }
}

TEST(PostJSON, KeepsTheTokenFromAnotherHost) {
  TestServer target;
  target.reply(200, "{}");
  TestServer origin;
  // Another name of the same machine is another host as far as credentials go.
  origin.reply({307, "", {{"Location", target.url("localhost") + "/elsewhere"}}});
  FakeRun run("");
  const Context context = run.context();
  auto reply = postJSON(context, origin.url() + "/api/v1/cli", "secret", kWhoamiJSON);
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(target.requests().size(), 1u);
  EXPECT_FALSE(target.requests()[0].hasHeader("Authorization"));
  EXPECT_EQ(target.requests()[0].body, kWhoamiJSON);
  EXPECT_EQ(origin.requests()[0].header("Authorization"), "Bearer secret");
}

TEST(PostJSON, StopsOnEndlessAndUnsupportedRedirects) {
  TestServer server;
  server.handle([](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", "again");
  });
  FakeRun run("");
  const Context context = run.context();
  const std::string url = server.url() + "/loop";
  auto endless = postJSON(context, url, "t", "{}");
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), "Get \"" + server.url() + "/again\": stopped after 10 redirects");
  EXPECT_EQ(server.requests().size(), 11u);

  TestServer other;
  other.reply({302, "", {{"Location", "ftp://127.0.0.1/file"}}});
  auto ftp = postJSON(context, other.url() + "/x", "t", "{}");
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error(), "Post \"" + other.url() +
                             "/x\": redirect to an unsupported protocol "
                             "scheme \"ftp\"");
  EXPECT_EQ(other.requests().size(), 1u);
}

TEST(PostJSON, SendsNothingToAnEndpointWithoutHttpOrHttps) {
  TestServer server;
  FakeRun run("");
  const Context context = run.context();
  const std::string port = std::to_string(server.port());
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://127.0.0.1:" + port + "/api", "unsupported protocol scheme \"ftp\""},
      {"127.0.0.1:" + port + "/api",
       "missing protocol scheme (the URL must start with http:// or https://)"},
      {"localhost:" + port, "unsupported protocol scheme \"localhost\""},
      {"", "missing protocol scheme (the URL must start with http:// or https://)"},
      {"http://127.0.0.1:" + port + "/a b", "invalid character in URL"},
      {"http://127.0.0.1:99999/", "invalid port \"99999\""},
      {"http:///api", "missing host"},
  };
  for (const auto& [url, error] : cases) {
    auto reply = postJSON(context, url, "t", "{}");
    ASSERT_FALSE(reply) << url;
    EXPECT_EQ(reply.error(), "Post \"" + url + "\": " + error);
  }
  auto injected = postJSON(context, server.url(), "t\r\nX-Evil: 1", "{}");
  ASSERT_FALSE(injected);
  EXPECT_EQ(server.requests().size(), 0u);
}

// A listener that accepts connections and closes them without answering.
class ClosingListener {
 public:
  ClosingListener() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(socket_, 4);
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      int connection = ::accept(socket_, nullptr, nullptr);
      // Take the whole request (its body is "{}") before closing, so the client fails while
      // reading the reply rather than, by chance, while still writing.
      std::string request;
      char buffer[4096];
      while (!request.ends_with("{}")) {
        ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
        if (received <= 0) break;
        request.append(buffer, static_cast<std::size_t>(received));
      }
      ::close(connection);
    });
  }
  ~ClosingListener() {
    thread_.join();
    ::close(socket_);
  }
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(PostJSON, ReportsTransportFailuresInOneLine) {
  FakeRun run("");
  const Context context = run.context();
  std::string closedURL;
  {
    ClosingListener listener;
    closedURL = "http://127.0.0.1:" + std::to_string(listener.port()) + "/api/v1/cli";
    auto closed = postJSON(context, closedURL, "t", "{}");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(),
              "Post \"" + closedURL + "\": read: the connection ended before a complete reply");
  }
  // Nothing listens on the port any more.
  auto refused = postJSON(context, closedURL, "t", "{}");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Post \"" + closedURL + "\": connect: "))
      << refused.error();
}

TEST(ParseURL, TakesHttpAndHttpsURLsApart) {
  struct Case {
    std::string url, scheme, host;
    int port;
    std::string target;
  };
  const Case cases[] = {
      {"http://a.example", "http", "a.example", 80, "/"},
      {"HTTPS://A.Example:8443/x/y?q=1#frag", "https", "a.example", 8443, "/x/y?q=1"},
      {"https://a.example:/p", "https", "a.example", 443, "/p"},
      {"http://user:pw@h/p", "http", "h", 80, "/p"},
      {"http://[::1]:9/", "http", "::1", 9, "/"},
      {"http://h?x", "http", "h", 80, "/?x"},
      {"http://h//api/v1/cli", "http", "h", 80, "//api/v1/cli"},
      {"http://h/caf\xC3\xA9", "http", "h", 80, "/caf%C3%A9"},
  };
  for (const auto& testCase : cases) {
    auto parsed = parseURL(testCase.url);
    ASSERT_TRUE(parsed) << testCase.url << ": " << parsed.error();
    EXPECT_EQ(parsed->scheme, testCase.scheme);
    EXPECT_EQ(parsed->host, testCase.host);
    EXPECT_EQ(parsed->port, testCase.port);
    EXPECT_EQ(parsed->target, testCase.target);
  }
}

TEST(ProxyFor, FollowsTheEnvironmentExceptForLocalAndExemptHosts) {
  struct Case {
    std::string url;
    std::map<std::string, std::string> environment;
    std::optional<Proxy> proxy;
  };
  const Proxy plain{"proxy.example", 3128, "", ""};
  const std::map<std::string, std::string> both = {{"http_proxy", "http://proxy.example:3128"},
                                                   {"HTTPS_PROXY", "proxy.example:3128"}};
  const Case cases[] = {
      {"http://svc.example/", {}, std::nullopt},
      {"http://svc.example/", both, plain},
      {"https://svc.example/", both, plain},
      {"https://svc.example/", {{"http_proxy", "http://p:1"}}, std::nullopt},
      {"https://svc.example/",
       {{"https_proxy", "http://p:1"}, {"HTTPS_PROXY", "http://q:2"}},
       Proxy{"p", 1, "", ""}},
      {"http://svc.example/",
       {{"HTTP_PROXY", "http://u%40x:p%3Aw@p"}},
       Proxy{"p", 80, "u@x", "p:w"}},
      {"http://localhost:8484/", both, std::nullopt},
      {"http://127.0.0.9/", both, std::nullopt},
      {"http://[::1]/", both, std::nullopt},
      {"http://svc.example/", {{"http_proxy", "http://p:1"}, {"no_proxy", "*"}}, std::nullopt},
      {"http://a.svc.example/",
       {{"http_proxy", "http://p:1"}, {"NO_PROXY", "x, .svc.example"}},
       std::nullopt},
      {"http://svc.example/",
       {{"http_proxy", "http://p:1"}, {"no_proxy", "svc.example"}},
       std::nullopt},
      {"http://notsvc.example/",
       {{"http_proxy", "http://p:1"}, {"no_proxy", "svc.example"}},
       Proxy{"p", 1, "", ""}},
      {"http://svc.example:8080/",
       {{"http_proxy", "http://p:1"}, {"no_proxy", "svc.example:80"}},
       Proxy{"p", 1, "", ""}},
      {"http://svc.example:80/",
       {{"http_proxy", "http://p:1"}, {"no_proxy", "svc.example:80"}},
       std::nullopt},
  };
  for (const auto& testCase : cases) {
    FakeRun run("");
    const Context context = run.context();
    run.env = testCase.environment;
    auto proxy = proxyFor(*parseURL(testCase.url), context);
    ASSERT_TRUE(proxy) << testCase.url << ": " << proxy.error();
    EXPECT_EQ(*proxy, testCase.proxy) << testCase.url;
  }
  FakeRun run("");
  const Context context = run.context();
  run.env = {{"https_proxy", "socks5://p:1080"}};
  auto unsupported = proxyFor(*parseURL("https://svc.example/"), context);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(), "proxy \"socks5://p:1080\": unsupported proxy scheme \"socks5\"");
}

TEST(PostJSON, GoesThroughTheProxy) {
  TestServer proxy;
  proxy.reply(200, R"({"output":"cA=="})");
  FakeRun run("");
  const Context context = run.context();
  run.env = {{"http_proxy", "http://user:pass@127.0.0.1:" + std::to_string(proxy.port())}};
  auto reply = postJSON(context, "http://svc.example/api/v1/cli", "tok", kWhoamiJSON);
  ASSERT_TRUE(reply) << reply.error();
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].path.find("svc.example"), std::string::npos) << requests[0].path;
  EXPECT_EQ(requests[0].body, kWhoamiJSON);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].header("Proxy-Authorization"), "Basic dXNlcjpwYXNz");
}

}  // namespace
}  // namespace cmd::cli
