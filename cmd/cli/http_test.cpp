// The request layer above the transport: headers, redirects, credentials, proxies chosen, the
// trace, the errors. The transport is scripted.
#include "cmd/cli/http.h"

#include <gtest/gtest.h>

#include "tests/support/client_run.h"

namespace cmd::client {
namespace {

using test_support::FakeRun;

const std::string kURL = "https://svc.example/api/v1/cli";
const ::cli::CliRequest kWhoami{"1.0", {"whoami", "<&>"}, {{"b", "2"}, {"a", "1"}}};
const std::string kWhoamiJSON =
    R"({"version":"1.0","args":["whoami","\u003c\u0026\u003e"],"answers":{"a":"1","b":"2"}})";

TEST(PostWithJSON, SendsTheRecordWithItsHeadersAndReadsAReplyOfAnyStatus) {
  FakeRun run("");
  run.transport.reply(500, R"({"error":{"message":"M"},"output":"aGk="})");
  const Context context = run.context();
  auto response = postWithJSON(context, kURL, "tok", kWhoami);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->Error, ::cli::CliError{"M"});
  EXPECT_EQ(response->Output, "aGk=");

  const auto& requests = run.transport.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target.host, "svc.example");
  EXPECT_EQ(requests[0].target.target, "/api/v1/cli");
  EXPECT_EQ(requests[0].body, kWhoamiJSON);
  const HeaderList headers = {{"User-Agent", "korvanta/1.0.4"},
                              {"Accept-Encoding", "gzip, deflate"},
                              {"Content-Type", "application/json"},
                              {"Authorization", "Bearer tok"}};
  EXPECT_EQ(requests[0].headers, headers);
  EXPECT_EQ(requests[0].proxy, std::nullopt);
}

TEST(PostWithJSON, FailsOnABodyThatIsNotAJSONObject) {
  const std::string bodies[] = {"<html><body>Welcome</body></html>",
                                "",
                                "[]",
                                "null",
                                R"({"output":"aGk)",
                                "\x1b]0;x\x07\r\n"};
  for (const auto& body : bodies) {
    FakeRun run("");
    run.transport.reply(200, body);
    const Context context = run.context();
    auto response = postWithJSON(context, kURL, "tok", kWhoami);
    ASSERT_FALSE(response) << body;
    EXPECT_TRUE(response.error().starts_with("Post \"" + kURL + "\": invalid reply (HTTP 200): "))
        << response.error();
    for (unsigned char c : response.error()) EXPECT_GE(c, 0x20) << response.error();
  }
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
    FakeRun run("");
    run.transport.reply(testCase.status, "", {{"location", "../moved?x=1#f"}});
    run.transport.reply(200, R"({"output":"b2s="})");
    const Context context = run.context();
    auto reply = postJSON(context, kURL, "tok", kWhoamiJSON);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200);
    const auto& requests = run.transport.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, testCase.method) << testCase.status;
    EXPECT_EQ(requests[1].url, "https://svc.example/api/moved?x=1");
    EXPECT_EQ(requests[1].body, testCase.body ? kWhoamiJSON : "") << testCase.status;
    EXPECT_EQ(requests[1].header("Content-Type").empty(), !testCase.body) << testCase.status;
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");
  }
}

TEST(PostJSON, KeepsTheTokenFromAnotherOrigin) {
  // Another name, port or scheme of the same machine is another origin as far as credentials go.
  for (const std::string target :
       {"https://other.example/x", "https://svc.example:8443/x", "http://svc.example/x"}) {
    FakeRun run("");
    run.transport.reply(307, "", {{"Location", target}});
    run.transport.reply(302, "", {{"Location", kURL}});
    run.transport.reply(200, "{}");
    const Context context = run.context();
    auto reply = postJSON(context, kURL, "secret", kWhoamiJSON);
    ASSERT_TRUE(reply) << reply.error();
    const auto& requests = run.transport.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret");
    EXPECT_EQ(requests[1].header("Authorization"), "") << target;
    EXPECT_EQ(requests[1].body, kWhoamiJSON);
    // Back at the first origin, the token is sent again.
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer secret");
  }
}

TEST(PostJSON, StopsOnEndlessBrokenAndUnsupportedRedirects) {
  struct Case {
    std::string location;
    std::string error;  // after 'Post "URL": '
  };
  const Case cases[] = {
      {"ftp://svc.example/file", "redirect to an unsupported protocol scheme \"ftp\""},
      {"FILE:///etc/passwd", "redirect to an unsupported protocol scheme \"file\""},
      {"javascript:alert(1)", "redirect to an unsupported protocol scheme \"javascript\""},
      {"/next\r\nSet-Cookie: a=b",
       "redirect to \"/next\\x0d\\x0aSet-Cookie: a=b\": the Location holds control characters"},
      {"/next%0d%0aX:%20y",
       "redirect to \"/next%0d%0aX:%20y\": the Location holds encoded control characters"},
  };
  for (const auto& testCase : cases) {
    FakeRun run("");
    run.transport.reply(302, "", {{"Location", testCase.location}});
    const Context context = run.context();
    auto reply = postJSON(context, kURL, "t", "{}");
    ASSERT_FALSE(reply) << testCase.location;
    EXPECT_EQ(reply.error(), "Post \"" + kURL + "\": " + testCase.error);
    EXPECT_EQ(run.transport.requests().size(), 1u);
  }

  FakeRun run("");
  for (int index = 0; index < 12; ++index) run.transport.reply(302, "", {{"Location", "again"}});
  const Context context = run.context();
  auto endless = postJSON(context, kURL, "t", "{}");
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(),
            "Get \"https://svc.example/api/v1/again\": stopped after 10 redirects");
  EXPECT_EQ(run.transport.requests().size(), 11u);
}

TEST(PostJSON, KeepsErrorsQuotingOutsideTextShort) {
  FakeRun run("");
  run.transport.reply(302, "", {{"Location", "/" + std::string(5 << 20, 'a') + "\x01"}});
  run.transport.reply(200, "{\"output\":" + std::string(5 << 20, '7') + "\x1b");
  const Context context = run.context();
  auto redirect = postJSON(context, kURL, "t", "{}");
  ASSERT_FALSE(redirect);
  EXPECT_LT(redirect.error().size(), 1000u);
  EXPECT_TRUE(redirect.error().ends_with("\xe2\x80\xa6\": the Location holds control characters"))
      << redirect.error();
  auto reply = postWithJSON(context, kURL, "t", kWhoami);
  ASSERT_FALSE(reply);
  EXPECT_LT(reply.error().size(), 1000u);
  EXPECT_EQ(reply.error().find('\x1b'), std::string::npos);
}

TEST(PostJSON, TakesARedirectWithoutLocationAsTheReply) {
  FakeRun run("");
  run.transport.reply(302, "<html>moved</html>");
  const Context context = run.context();
  auto reply = postJSON(context, kURL, "t", "{}");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 302);
  run.transport.reply(302, "<html>moved</html>");
  auto response = postWithJSON(context, kURL, "t", kWhoami);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().starts_with("Post \"" + kURL + "\": invalid reply (HTTP 302): "))
      << response.error();
}

TEST(PostJSON, SendsNothingForABadURLOrToken) {
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://svc.example/api", "unsupported protocol scheme \"ftp\""},
      {"svc.example/api", "missing protocol scheme (the URL must start with http:// or https://)"},
      {"http://svc.example/a b", "invalid character in URL"},
  };
  for (const auto& [url, error] : cases) {
    FakeRun run("");
    const Context context = run.context();
    auto reply = postJSON(context, url, "t", "{}");
    ASSERT_FALSE(reply) << url;
    EXPECT_EQ(reply.error(), "Post \"" + url + "\": " + error);
    EXPECT_TRUE(run.transport.requests().empty());
  }
  for (const std::string& token : {std::string("t\r\nX-Evil: 1"), std::string("t\n"),
                                   std::string("t\0x", 3), std::string("\x7f")}) {
    FakeRun run("");
    const Context context = run.context();
    auto injected = postJSON(context, kURL, token, "{}");
    ASSERT_FALSE(injected);
    EXPECT_EQ(injected.error(),
              "Post \"" + kURL + "\": the token holds a character not allowed in a header");
    EXPECT_TRUE(run.transport.requests().empty());
  }
}

TEST(PostJSON, NamesTheURLWithoutItsPasswordAndTheFailingLayer) {
  FakeRun run("");
  run.transport.fail("TLS: certificate verify failed: self-signed certificate");
  const Context context = run.context();
  auto reply = postJSON(context, "https://me:hunter2@svc.example/api", "t", "{}");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            "Post \"https://me:***@svc.example/api\": TLS: certificate verify failed: "
            "self-signed certificate");
}

TEST(PostJSON, SendsThroughTheProxyTheEnvironmentNames) {
  FakeRun run("");
  run.env = {{"https_proxy", "http://user:pass@proxy.example:3128"},
             {"no_proxy", "intranet.example"}};
  run.transport.reply(200, "{}");
  run.transport.reply(200, "{}");
  const Context context = run.context();
  ASSERT_TRUE(postJSON(context, kURL, "t", "{}"));
  ASSERT_TRUE(postJSON(context, "https://intranet.example/api", "t", "{}"));
  const auto& requests = run.transport.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].proxy, (Proxy{"proxy.example", 3128, "user", "pass"}));
  EXPECT_EQ(requests[1].proxy, std::nullopt);

  run.env = {{"https_proxy", "socks5://proxy.example"}};
  auto unusable = postJSON(context, kURL, "t", "{}");
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error(), "Post \"" + kURL +
                                  "\": proxy \"socks5://proxy.example\": unsupported proxy "
                                  "scheme \"socks5\"");
}

// The trace, with KORVANTA_DEBUG set: the steps of the request layer, never a secret.
TEST(Trace, ShowsEachRequestAndRedirectButNoSecret) {
  for (const std::string target : {"https://svc.example/moved", "https://other.example/moved"}) {
    FakeRun run("");
    run.env = {{"KORVANTA_DEBUG", "1"}, {"https_proxy", "http://puser:ppass@proxy.example:3128"}};
    run.transport.reply(307, "", {{"Location", target}});
    run.transport.reply(200, R"({"output":"c2VjcmV0LW91dHB1dA=="})");
    const Context context = run.context();
    ASSERT_TRUE(
        postWithJSON(context, "https://me:urlpass@svc.example/api", "s3cr3t-token", kWhoami));
    const std::string trace = run.errors.str();
    const std::string expectedStart =
        "korvanta: POST https://me:***@svc.example/api\n"
        "korvanta: > User-Agent: korvanta/1.0.4\n"
        "korvanta: > Accept-Encoding: gzip, deflate\n"
        "korvanta: > Content-Type: application/json\n"
        "korvanta: > Authorization: Bearer ***\n"
        "korvanta: > (" +
        std::to_string(kWhoamiJSON.size()) +
        " bytes)\n"
        "korvanta: proxy: proxy.example:3128 (with credentials)\n"
        "korvanta: redirect: HTTP 307 to " +
        target + " as POST\nkorvanta: POST " + target + "\n";
    EXPECT_TRUE(trace.starts_with(expectedStart)) << trace;
    for (const std::string secret : {"s3cr3t-token", "urlpass", "ppass", "whoami", "c2VjcmV0"}) {
      EXPECT_EQ(trace.find(secret), std::string::npos) << secret << " in\n" << trace;
    }
    // The token goes to the same origin only, and the trace says which headers went.
    const bool sameOrigin = target.starts_with("https://svc.example/");
    EXPECT_EQ(trace.find("Bearer ***", trace.find("redirect:")) != std::string::npos, sameOrigin)
        << trace;
    EXPECT_TRUE(run.out.str().empty());
  }
}

TEST(Trace, WritesNothingWithoutTheVariable) {
  for (const std::string value : {"", "0"}) {
    FakeRun run("");
    if (!value.empty()) run.env = {{"KORVANTA_DEBUG", value}};
    run.transport.reply(302, "", {{"Location", "/x"}});
    run.transport.reply(200, "{}");
    run.transport.fail("read: the connection ended before a complete reply");
    const Context context = run.context();
    EXPECT_TRUE(postWithJSON(context, kURL, "tok", kWhoami));
    EXPECT_FALSE(postWithJSON(context, kURL, "tok", kWhoami));
    EXPECT_EQ(run.errors.str(), "");
  }
}

}  // namespace
}  // namespace cmd::client
