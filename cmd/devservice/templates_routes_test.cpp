/*
 * Checks the template routes over real HTTP: a server on a loopback port runs in its own thread,
 * and a raw socket client sends each request and reads the reply without decompressing it. The
 * expected bytes come from the same store, read directly, so the tests compare what went out with
 * what is stored. The fixture starts a server for each test and has to stop it before joining its
 * thread. The Accept-Encoding weights are checked on AcceptsGzip alone, with no server.
 */
#include "cmd/devservice/templates_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "pkg/templates/fs_generated.h"
#include "tests/support/raw_socket.h"

namespace cmd::devservice {
namespace {

using test_support::Reply;
using ::testing::HasSubstr;
using ::testing::Not;

// The routes keep a reference to the store, so it has to outlive the servers started here; it is a
// global and not part of the fixture.
const ::templates::FS& store = ::templates::TemplateFS;

std::string TextOf(std::string_view path) {
  auto opened = store.Open(path);
  EXPECT_TRUE(opened.has_value());
  std::string text;
  char buffer[4096];
  // The end of the data is reported as an error in the read result, so the count is appended
  // before the loop looks at the error, and bytes that arrive together with the end are kept.
  for (::templates::ReadResult read; !read.error;) {
    read = (*opened)->Read(buffer);
    text.append(buffer, read.count);
  }
  return text;
}

class TemplateRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<HttpServer>(TemplateRoutes(store));
    // Port 0 lets the system pick a free port, and Bind returns the one picked. Binding before the
    // thread starts means that port_ is set by the time a test connects.
    const auto port = server_->Bind("127.0.0.1", 0);
    ASSERT_TRUE(port.has_value()) << port.error();
    port_ = *port;
    thread_ = std::thread([this] { server_->Run(); });
  }
  void TearDown() override {
    // Run occupies the thread, so Stop has to come before the join, which would otherwise keep
    // waiting.
    server_->Stop();
    // When Bind fails, SetUp returns before the thread starts, yet TearDown still runs, so there
    // may be nothing to join. A thread that did start must be joined, as destroying a joinable
    // std::thread ends the program.
    if (thread_.joinable()) thread_.join();
  }

  // The reply as sent: nothing is decompressed.
  Reply Get(const std::string& path, const std::map<std::string, std::string>& fields = {}) {
    auto client = test_support::Connection::to(port_);
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: t\r\n";
    for (const auto& [name, value] : fields) request += name + ": " + value + "\r\n";
    // The empty line ends the request, which has no body.
    client.send(request + "\r\n");
    auto reply = client.readReply();
    EXPECT_TRUE(reply.has_value()) << path;
    // A missing reply is reported as a failure, and an empty Reply lets the calling test go on to
    // its own checks.
    return reply.value_or(Reply{});
  }

  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  std::thread thread_;
};

// One member held as gzip and one held plain. MembersAsStored asserts both, so a change in how the
// store holds them shows up there.
constexpr std::string_view kHeld = "/saas/errors/default.html";
constexpr std::string_view kPlain = "/community/notifications/user-signup-inbox.md";

TEST_F(TemplateRoutesTest, MembersAsStored) {
  const auto* held = ::templates::AsGzipBytes(*store.Lookup(kHeld));
  ASSERT_NE(held, nullptr);
  ASSERT_NE(::templates::AsNotWorthGzipCompressing(*store.Lookup(kPlain)), nullptr);

  // A weight above zero is enough: br stands at 1 for want of a weight, but gzip at 0.8 is what
  // the routes can send.
  const Reply gzip =
      Get("/templates" + std::string(kHeld), {{"Accept-Encoding", "br, gzip;q=0.8"}});
  EXPECT_EQ(gzip.status, 200);
  EXPECT_EQ(gzip.header("Content-Encoding"), "gzip");
  EXPECT_EQ(gzip.header("Content-Type"), "text/html; charset=utf-8");
  // Compared through EXPECT_TRUE so that a mismatch does not print the compressed bytes.
  EXPECT_TRUE(gzip.body == held->GzipBytes());

  // An empty field, codings other than gzip and a gzip weight of zero all have to bring the
  // inflated text.
  for (const char* refusal : {"", "identity", "gzip;q=0", "deflate"}) {
    const Reply text = Get("/templates" + std::string(kHeld), {{"Accept-Encoding", refusal}});
    EXPECT_EQ(text.status, 200);
    EXPECT_FALSE(text.header("Content-Encoding")) << refusal;
    EXPECT_TRUE(text.body == TextOf(kHeld)) << refusal;
  }

  // A plain member goes out as it is even when gzip is accepted, and a path that does not end in
  // .html has the plain text type.
  const Reply plain = Get("/templates" + std::string(kPlain), {{"Accept-Encoding", "gzip"}});
  EXPECT_FALSE(plain.header("Content-Encoding"));
  EXPECT_EQ(plain.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(plain.body, TextOf(kPlain));
}

TEST_F(TemplateRoutesTest, RangesOfTheText) {
  // No Accept-Encoding is sent with most of these requests, so positions count bytes of the text.
  // The member needs at least 300 bytes, since one case subtracts 300 from the unsigned size,
  // which would wrap around below zero.
  const std::string text = TextOf(kHeld);
  const std::size_t middle = text.size() / 2;
  const std::string size = std::to_string(text.size());
  // Both ends of a range are included, so 0-99 is 100 bytes. 18446744073709551615 is the largest
  // 64-bit value: adding one to get an exclusive end would wrap to 0, so rangeOf compares it with
  // the size first. The longer number does not fit and is read as the largest size. A suffix
  // longer than the text is cut to the text's size and still counts as a part, hence 206.
  const struct {
    std::string range;
    std::string expected;
    std::string contentRange;
  } cases[] = {
      {"bytes=0-99", text.substr(0, 100), "bytes 0-99/" + size},
      // Forward into the member, past where any earlier read stopped.
      {"bytes=" + std::to_string(middle) + "-" + std::to_string(middle + 99),
       text.substr(middle, 100),
       "bytes " + std::to_string(middle) + "-" + std::to_string(middle + 99) + "/" + size},
      {"bytes=-20", text.substr(text.size() - 20),
       "bytes " + std::to_string(text.size() - 20) + "-" + std::to_string(text.size() - 1) + "/" +
           size},
      {"bytes=" + std::to_string(text.size() - 300) + "-", text.substr(text.size() - 300),
       "bytes " + std::to_string(text.size() - 300) + "-" + std::to_string(text.size() - 1) + "/" +
           size},
      // A last byte past the end stands for the end.
      {"bytes=0-" + std::to_string(text.size() * 2), text,
       "bytes 0-" + std::to_string(text.size() - 1) + "/" + size},
      // Even the largest position, or one with more digits than any size has.
      {"bytes=0-18446744073709551615", text,
       "bytes 0-" + std::to_string(text.size() - 1) + "/" + size},
      {"bytes=5-18446744073709551615", text.substr(5),
       "bytes 5-" + std::to_string(text.size() - 1) + "/" + size},
      {"bytes=5-99999999999999999999999", text.substr(5),
       "bytes 5-" + std::to_string(text.size() - 1) + "/" + size},
      {"bytes=-18446744073709551615", text,
       "bytes 0-" + std::to_string(text.size() - 1) + "/" + size},
  };
  for (const auto& c : cases) {
    const Reply reply = Get("/templates" + std::string(kHeld), {{"Range", c.range}});
    EXPECT_EQ(reply.status, 206) << c.range;
    EXPECT_FALSE(reply.header("Content-Encoding"));
    EXPECT_TRUE(reply.body == c.expected) << c.range;
    EXPECT_EQ(reply.header("Content-Range"), c.contentRange) << c.range;
  }
  // A first byte past the end, however large, is nothing the text has.
  for (const std::string& range :
       {"bytes=" + std::to_string(text.size()) + "-", std::string("bytes=-0"),
        "bytes=" + std::to_string(text.size()) + "-18446744073709551615",
        std::string("bytes=18446744073709551615-"),
        std::string("bytes=99999999999999999999999-")}) {
    // Positions start at 0, so the size itself is the first one past the end, and a suffix of 0
    // asks for no bytes. The 416 reply still tells the size, with an asterisk in place of the
    // range.
    const Reply beyond = Get("/templates" + std::string(kHeld), {{"Range", range}});
    EXPECT_EQ(beyond.status, 416) << range;
    EXPECT_EQ(beyond.header("Content-Range"), "bytes */" + std::to_string(text.size())) << range;
  }
  // What does not read as one range gets the whole text.
  for (const char* range : {"bytes=0-1,5-6", "bytes=9-3", "lines=0-1", "bytes=x-", "bytes=x-5",
                            "bytes=+1-5", "bytes=0-5x"}) {
    // The range is split at its first dash and both sides must be digits: 0-1,5-6 leaves 1,5-6 on
    // the right, and +1 fails for its sign. 9-3 has digits but runs backwards. Such a field is
    // ignored, so the status is 200 and not 416.
    const Reply whole = Get("/templates" + std::string(kHeld), {{"Range", range}});
    EXPECT_EQ(whole.status, 200) << range;
    EXPECT_TRUE(whole.body == text) << range;
  }
  // A range of the gzip bytes when they go out as they are.
  const auto* held = ::templates::AsGzipBytes(*store.Lookup(kHeld));
  // With gzip accepted, positions count bytes of the gzip form, so 0-9 is its first ten bytes and
  // not those of the text.
  const Reply gzipPart =
      Get("/templates" + std::string(kHeld), {{"Range", "bytes=0-9"}, {"Accept-Encoding", "gzip"}});
  EXPECT_EQ(gzipPart.status, 206);
  EXPECT_EQ(gzipPart.header("Content-Encoding"), "gzip");
  EXPECT_TRUE(gzipPart.body == held->GzipBytes().substr(0, 10));
}

TEST_F(TemplateRoutesTest, PreviewsRenderWithSampleData) {
  const Reply page = Get("/preview/community/errors/default.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(page.body, HasSubstr("<title>Korvanta | Error | "));
  // A left delimiter in the output would mean that an action was not rendered; the text member
  // below is checked for [[ in the same way.
  EXPECT_THAT(page.body, Not(HasSubstr("{{")));

  const Reply batch = Get("/preview/saas/notifications/issues/issue-created.batch.body.tpl.txt");
  EXPECT_EQ(batch.status, 200);
  EXPECT_EQ(batch.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_THAT(batch.body, Not(HasSubstr("[[")));
  EXPECT_THAT(batch.body, HasSubstr("#"));
}

TEST_F(TemplateRoutesTest, OnlyFilesOfTheStore) {
  // Directories count as not found, just like unknown names. The last two paths climb with two
  // dots, once as written and once percent-encoded, since the path is decoded before the lookup.
  for (const char* path : {"/templates/", "/templates/saas", "/templates/saas/nothing.html",
                           "/preview/community/errors", "/preview/../../etc/passwd",
                           "/templates/%2e%2e/%2e%2e/etc/passwd"}) {
    const Reply reply = Get(path);
    EXPECT_EQ(reply.status, 404) << path;
    // A Unix password file normally has a line starting with root:, so this would catch a file
    // read from outside the store.
    EXPECT_THAT(reply.body, Not(HasSubstr("root:"))) << path;
  }
  // The decoded path is shown escaped, on the one line of the reply.
  const Reply forged = Get("/templates/a%0D%0Ab%1B");
  EXPECT_EQ(forged.status, 404);
  // The control characters of the path appear as backslash escapes, and the one real line break is
  // the closing one.
  EXPECT_EQ(forged.body, "no template /a\\x0d\\x0ab\\x1b\n");
}

TEST(AcceptsGzipTest, Weights) {
  // Weights are compared with zero and not with each other, so GZIP at 0.5 beside br at 1.0 still
  // gives true. In "*;q=0.5, gzip;q=0" the star admits gzip and the name refuses it, and the name
  // wins.
  const std::pair<const char*, bool> cases[] = {{"gzip", true},
                                                {"gzip, deflate, br", true},
                                                {"br;q=1.0, GZIP;q=0.5", true},
                                                {"*", true},
                                                {"gzip;q=0", false},
                                                {"gzip;q=0.000", false},
                                                {"x-gzip;q=0.1", true},
                                                {"identity", false},
                                                {"", false},
                                                {" deflate , gzip ", true},
                                                // An entry naming gzip decides over "*".
                                                {"gzip;q=0, *", false},
                                                {"*;q=0.5, gzip;q=0", false},
                                                {"*;q=0, gzip", true},
                                                {"*;q=0", false},
                                                // The weight after other parameters.
                                                {"gzip;level=1;q=0", false},
                                                {"gzip;level=1;q=1", true}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(AcceptsGzip(value), expected) << value;
}

}  // namespace
}  // namespace cmd::devservice
