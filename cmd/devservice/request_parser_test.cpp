/*
 * Feeds raw HTTP/1.1 text to RequestParser and checks which requests come out, or the status of
 * the refusal. The first test runs a table of inputs through readAll, which plays the server's
 * connection loop in memory, and expects one outcome for every way of cutting the bytes. The other
 * two call Feed directly, once for the head and once for the bytes after it, and then inspect what
 * Take hands over.
 */
#include "cmd/devservice/request_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cmd::devservice {
namespace {

// What reading the input gives: the bodies of the requests read, then the status of a refusal
// (0 when none); fed `piece` bytes at a time, as a connection may deliver them.
struct Outcome {
  std::vector<std::string> bodies;
  int refusal = 0;
  int continues = 0;  // requests that asked for the go-ahead before their body
};

// piece must be above zero, since offset advances by it; the last piece may be shorter.
Outcome readAll(const std::string& input, std::size_t piece, const HttpLimits& limits) {
  RequestParser parser(limits);
  Outcome outcome;
  std::string pending;
  for (std::size_t offset = 0; offset < input.size();) {
    pending += input.substr(offset, piece);
    offset += piece;
    for (bool more = true; more;) {
      const auto [used, step] = parser.Feed(pending);
      // Bytes that Feed left unread stay at the front and are offered again with the next piece. A
      // lone "\r" before a request line is kept this way until its "\n" arrives.
      pending.erase(0, used);
      more = false;
      switch (step) {
        case RequestParser::Step::NeedMore:
          break;
        case RequestParser::Step::HeadComplete:
          outcome.continues += parser.ExpectsContinue() ? 1 : 0;
          // The body may already be waiting in pending. If nothing is, Feed answers NeedMore and
          // the loop ends.
          more = true;
          break;
        case RequestParser::Step::Complete:
          // Take comes before Reset, which replaces the parser together with the message it holds.
          outcome.bodies.push_back(parser.Take().body);
          parser.Reset();
          // What remains belongs to the next request, which can arrive in the same piece.
          more = !pending.empty();
          break;
        case RequestParser::Step::Refused:
          outcome.refusal = parser.refusal().status;
          return outcome;
      }
    }
  }
  return outcome;
}

HttpLimits smallLimits() {
  HttpLimits limits;
  limits.maxHead = 256;
  limits.maxBody = 16;
  return limits;
}

TEST(RequestParser, ReadsTheSameWhereverTheBytesAreSplit) {
  const std::string post = "POST /p HTTP/1.1\r\nHost: t\r\n";
  // The limit of 16 is crossed by chunks of 8 and 9 bytes, 17 together. Less its zeros,
  // 18446744073709551616 has 20 digits and overflows 64 bits, while the number one below still
  // fits and meets the ordinary body limit; both give 413. The last case counts no go-ahead
  // because a request without a body goes straight to Complete.
  const struct {
    const char* name;
    std::string input;
    Outcome expected;
  } cases[] = {
      {"two requests and empty lines",
       "\r\n" + post + "Content-Length: 3\r\n\r\nabc\r\n\r\n" + post +
           "Transfer-Encoding: chunked\r\n\r\n2;x=y\r\nde\r\n1\r\nf\r\n0\r\nT: 1\r\n\r\n",
       {{"abc", "def"}, 0, 0}},
      {"a body at the limit",
       post + "Content-Length: 16\r\n\r\n" + std::string(16, 'b'),
       {{std::string(16, 'b')}, 0, 0}},
      {"chunks past the limit",
       post + "Transfer-Encoding: chunked\r\n\r\n8\r\n12345678\r\n9\r\n123456789\r\n",
       {{}, 413, 0}},
      {"a length past the limit", post + "Content-Length: 17\r\n\r\n", {{}, 413, 0}},
      {"a length past 64 bits",
       post + "Content-Length: 000018446744073709551616\r\n\r\n",
       {{}, 413, 0}},
      {"a length within 64 bits",
       post + "Content-Length: 18446744073709551615\r\n\r\n",
       {{}, 413, 0}},
      {"a chunk size past 64 bits",
       post + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n10000000000000000\r\n",
       {{}, 413, 0}},
      {"a head past the limit", post + "X: " + std::string(300, 'x') + "\r\n\r\n", {{}, 431, 0}},
      {"a fold in the second field", post + "A: 1\r\nB: 2\r\n\t3\r\n\r\n", {{}, 400, 0}},
      {"a lone line feed", "GET / HTTP/1.1\nHost: t\r\n\r\n", {{}, 400, 0}},
      {"the go-ahead asked",
       post + "Expect: 100-Continue\r\nContent-Length: 1\r\n\r\nz",
       {{"z"}, 0, 1}},
      {"the go-ahead asked without a body", post + "Expect: 100-continue\r\n\r\n", {{""}, 0, 0}},
  };
  for (const auto& c : cases) {
    // The whole input at once puts both requests of the first case in one Feed; single bytes split
    // each "\r\n".
    for (std::size_t piece : {c.input.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
      const Outcome outcome = readAll(c.input, piece, smallLimits());
      EXPECT_EQ(outcome.bodies, c.expected.bodies) << c.name << ", pieces of " << piece;
      EXPECT_EQ(outcome.refusal, c.expected.refusal) << c.name << ", pieces of " << piece;
      EXPECT_EQ(outcome.continues, c.expected.continues) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(RequestParser, HandsOverTheRequestAsSent) {
  RequestParser parser(HttpLimits{});
  const std::string input =
      "PUT /a%2Fb%41?q=%41 HTTP/1.1\r\nHost: t\r\nX-Two: 1\r\nx-two: 2\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\nhi";
  const auto head = parser.Feed(input);
  ASSERT_EQ(head.step, RequestParser::Step::HeadComplete);
  EXPECT_FALSE(parser.ExpectsContinue());
  const auto body = parser.Feed(std::string_view(input).substr(head.used));
  ASSERT_EQ(body.step, RequestParser::Step::Complete);
  EXPECT_EQ(head.used + body.used, input.size());
  EXPECT_FALSE(parser.KeepAlive());
  const HttpRequest request = parser.Take();
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, "/a%2Fb%41?q=%41");
  // Only the path is decoded, %2F to '/' and %41 to 'A'; the target above keeps its escapes and
  // query.
  EXPECT_EQ(request.path, "/a/bA");
  // Field ignores case and returns the first match, so "2" is found only in the list of fields.
  EXPECT_EQ(request.Field("X-TWO"), "1");
  EXPECT_EQ(request.fields.size(), 5u);
  EXPECT_EQ(request.body, "hi");
}

// The head's checks have already run when trailers arrive, so an Expect value that would give 417
// in the head does not stop this request.
TEST(RequestParser, TrailerFieldsAreNotTheRequests) {
  RequestParser parser(HttpLimits{});
  const std::string input =
      "POST /p HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n"
      "Authorization: Bearer smuggled\r\nExpect: 183-continue\r\n\r\n";
  const auto head = parser.Feed(input);
  ASSERT_EQ(head.step, RequestParser::Step::HeadComplete);
  ASSERT_EQ(parser.Feed(std::string_view(input).substr(head.used)).step,
            RequestParser::Step::Complete);
  const HttpRequest request = parser.Take();
  EXPECT_EQ(request.body, "hi");
  // Host and Transfer-Encoding, the count noted when the head was complete; Take copies no field
  // beyond it.
  EXPECT_EQ(request.fields.size(), 2u);
  EXPECT_EQ(request.Field("Authorization"), "");
  EXPECT_EQ(request.Field("Expect"), "");
}

}  // namespace
}  // namespace cmd::devservice
