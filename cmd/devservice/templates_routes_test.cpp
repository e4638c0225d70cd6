#include "cmd/devservice/templates_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "pkg/templates/fs_generated.h"

namespace cmd::devservice {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const ::templates::FS& store = ::templates::TemplateFS;

std::string TextOf(std::string_view path) {
  auto opened = store.Open(path);
  EXPECT_TRUE(opened.has_value());
  std::string text;
  char buffer[4096];
  for (::templates::ReadResult read; !read.error;) {
    read = (*opened)->Read(buffer);
    text.append(buffer, read.count);
  }
  return text;
}

class TemplateRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddTemplateRoutes(server_, store);
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Result Get(const std::string& path, httplib::Headers headers = {}) {
    httplib::Client client("127.0.0.1", port_);
    client.set_decompress(false);  // the test looks at the bytes as sent
    return client.Get(path, headers);
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

constexpr std::string_view kHeld = "/saas/errors/default.html";
constexpr std::string_view kPlain = "/community/notifications/user-signup-inbox.md";

TEST_F(TemplateRoutesTest, MembersAsStored) {
  const auto* held = ::templates::AsGzipBytes(*store.Lookup(kHeld));
  ASSERT_NE(held, nullptr);
  ASSERT_NE(::templates::AsNotWorthGzipCompressing(*store.Lookup(kPlain)), nullptr);

  auto gzip = Get("/templates" + std::string(kHeld), {{"Accept-Encoding", "br, gzip;q=0.8"}});
  ASSERT_TRUE(gzip);
  EXPECT_EQ(gzip->status, 200);
  EXPECT_EQ(gzip->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(gzip->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(gzip->body == held->GzipBytes());

  for (const char* refusal : {"", "identity", "gzip;q=0", "deflate"}) {
    auto text = Get("/templates" + std::string(kHeld), {{"Accept-Encoding", refusal}});
    ASSERT_TRUE(text);
    EXPECT_EQ(text->status, 200);
    EXPECT_FALSE(text->has_header("Content-Encoding")) << refusal;
    EXPECT_TRUE(text->body == TextOf(kHeld)) << refusal;
  }

  auto plain = Get("/templates" + std::string(kPlain), {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  EXPECT_EQ(plain->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(plain->body, TextOf(kPlain));
}

TEST_F(TemplateRoutesTest, RangesOfTheText) {
  const std::string text = TextOf(kHeld);
  const std::size_t middle = text.size() / 2;
  const struct {
    std::string range;
    std::string expected;
  } cases[] = {
      {"bytes=0-99", text.substr(0, 100)},
      // Forward into the member, past where any earlier read stopped.
      {"bytes=" + std::to_string(middle) + "-" + std::to_string(middle + 99),
       text.substr(middle, 100)},
      {"bytes=-20", text.substr(text.size() - 20)},
      {"bytes=" + std::to_string(text.size() - 300) + "-", text.substr(text.size() - 300)},
  };
  for (const auto& c : cases) {
    auto reply = Get("/templates" + std::string(kHeld), {{"Range", c.range}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 206) << c.range;
    EXPECT_FALSE(reply->has_header("Content-Encoding"));
    EXPECT_TRUE(reply->body == c.expected) << c.range;
  }
  auto beyond = Get("/templates" + std::string(kHeld),
                    {{"Range", "bytes=" + std::to_string(text.size()) + "-"}});
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 416);
}

TEST_F(TemplateRoutesTest, PreviewsRenderWithSampleData) {
  auto page = Get("/preview/community/errors/default.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(page->body, HasSubstr("<title>Korvanta | Error | "));
  EXPECT_THAT(page->body, Not(HasSubstr("{{")));

  auto batch = Get("/preview/saas/notifications/issues/issue-created.batch.body.tpl.txt");
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->status, 200);
  EXPECT_EQ(batch->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_THAT(batch->body, Not(HasSubstr("[[")));
  EXPECT_THAT(batch->body, HasSubstr("#"));
}

TEST_F(TemplateRoutesTest, OnlyFilesOfTheStore) {
  for (const char* path : {"/templates/", "/templates/saas", "/templates/saas/nothing.html",
                           "/preview/community/errors", "/preview/../../etc/passwd",
                           "/templates/%2e%2e/%2e%2e/etc/passwd"}) {
    auto reply = Get(path);
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->status, 404) << path;
    EXPECT_THAT(reply->body, Not(HasSubstr("root:"))) << path;
  }
}

TEST(AcceptsGzipTest, Weights) {
  const std::pair<const char*, bool> cases[] = {{"gzip", true},
                                                {"gzip, deflate, br", true},
                                                {"br;q=1.0, GZIP;q=0.5", true},
                                                {"*", true},
                                                {"gzip;q=0", false},
                                                {"gzip;q=0.000", false},
                                                {"x-gzip;q=0.1", true},
                                                {"identity", false},
                                                {"", false},
                                                {" deflate , gzip ", true}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(AcceptsGzip(value), expected) << value;
}

}  // namespace
}  // namespace cmd::devservice
