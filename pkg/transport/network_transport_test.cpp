// The network transport against servers on 127.0.0.1 that misbehave at the byte level, over
// plain TCP and TLS, and through proxies.
#include "pkg/transport/network_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "pkg/text/text.h"
#include "pkg/transport/post.h"
#include "tests/support/compress.h"
#include "tests/support/files.h"
#include "tests/support/network_post.h"
#include "tests/support/raw_server.h"

namespace transport {
namespace {

using test_support::answer;
using test_support::Connection;
using test_support::RawServer;
using test_support::TempDir;

using test_support::gzipped;
using test_support::zlibbed;

std::string head(const std::string& fields, std::size_t length) {
  return "HTTP/1.1 200 OK\r\n" + fields + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}
std::string withBody(const std::string& fields, const std::string& body) {
  return head(fields, body.size()) + body;
}

const std::string kJSON = R"({"output":"b2s="})";

std::string hex(std::size_t number) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", number);
  return text;
}

using Outcome = test_support::NetworkPost;

// One POST through the whole request layer with the network transport.
Outcome post(const std::string& url, std::map<std::string, std::string> environment = {},
             const std::string& token = "tok") {
  return test_support::postThroughNetwork(url, environment, token, kJSON);
}

// One line of valid UTF-8 that cannot drive a terminal.
bool isOneLine(const std::string& message) {
  return text::ReplaceInvalidUtf8(message) == message &&
         std::none_of(message.begin(), message.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Every misbehaviour ends in one line naming the layer, in bounded time and memory.
TEST(NetworkTransport, SurvivesAHostilePeer) {
  const std::string json = kJSON;
  const std::string gzipJSON = gzipped(json);
  const std::string zlibJSON = zlibbed(json);
  std::string badChecksum = gzipJSON;
  badChecksum[badChecksum.size() - 6] ^= 0x55;
  struct Case {
    std::string name;
    RawServer::Script script;
    std::string error;  // the start of the error after 'Post "URL": '
  };
  const std::string ended = "read: the connection ended before a complete reply";
  const Case cases[] = {
      {"reset before the headers", [](Connection& c) { c.reset(); }, ended},
      {"reset during the headers",
       [](Connection& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Ty");
         c.reset();
       },
       ended},
      {"reset after the headers",
       [](Connection& c) {
         c.send(head("", 100) + "{\"output\"");
         c.reset();
       },
       ended},
      {"body shorter than its Content-Length", answer(head("", 100) + json), ended},
      {"truncated chunked body",
       answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + json), ended},
      {"malformed chunked body",
       answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + json +
              "\r\n0\r\n\r\n"),
       "read: malformed chunked body"},
      {"Content-Length of 10^18", answer(head("", 1000000000000000000) + json),
       "read: the reply is larger than 256 MiB"},
      {"a reply that is not HTTP", answer("SSH-2.0-OpenSSH_9.2\r\n\r\n"),
       "read: the reply is not HTTP"},
      {"headers without end",
       [](Connection& c) {
         c.send("HTTP/1.1 200 OK\r\n");
         const std::string line = "X-Filler: " + std::string(1000, 'x') + "\r\n";
         for (int sent = 0; sent < 1000 && c.send(line); ++sent) {
         }
       },
       "read: the reply's header is larger than 64 KiB"},
      {"gzip cut before its trailer",
       answer(withBody("Content-Encoding: gzip\r\n", gzipJSON.substr(0, gzipJSON.size() - 8))),
       "decode: the gzip body is cut short"},
      {"deflate cut before its checksum",
       answer(withBody("Content-Encoding: deflate\r\n", zlibJSON.substr(0, zlibJSON.size() - 4))),
       "decode: the deflate body is cut short"},
      {"gzip with a wrong checksum", answer(withBody("Content-Encoding: gzip\r\n", badChecksum)),
       "decode: the gzip body is corrupt (incorrect data check)"},
      {"corrupt gzip",
       answer(withBody("Content-Encoding: gzip\r\n",
                       gzipJSON.substr(0, 10) + std::string(40, '\xff'))),
       "decode: the gzip body is corrupt"},
      {"an encoding not offered", answer(withBody("Content-Encoding: br\r\n", json)),
       "decode: the reply's Content-Encoding \"br\" was not offered"},
      {"compress", answer(withBody("Content-Encoding: compress\r\n", json)),
       "decode: the reply's Content-Encoding \"compress\" was not offered"},
      {"a status text that drives the terminal", answer("HTTP/1.1 200 \x1b]0;owned\x07\r\n\r\n"),
       "read: the reply is not HTTP (bad reason)"},
      {"an encoding that drives the terminal",
       answer("HTTP/1.1 200 OK\r\nContent-Encoding: \xff\x9b"
              "2J\r\n\r\n"),
       "decode: the reply's Content-Encoding \"\\xff\\x9b2J\" was not offered"},
      {"a switch of protocols", answer("HTTP/1.1 101 Switching Protocols\r\n\r\n"),
       "read: the server switched protocols (HTTP 101)"},
  };
  for (const auto& testCase : cases) {
    RawServer server(testCase.script);
    const std::string url = server.url() + "/api/v1/cli";
    auto outcome = post(url);
    ASSERT_FALSE(outcome.reply) << testCase.name;
    EXPECT_TRUE(outcome.reply.error().starts_with("Post \"" + url + "\": " + testCase.error))
        << testCase.name << ": " << outcome.reply.error();
    EXPECT_TRUE(isOneLine(outcome.reply.error())) << testCase.name;
  }
}

TEST(NetworkTransport, RefusesAReplyThatExpandsPast256MiB) {
  const std::string bomb = gzipped(std::string((256u << 20) + 1, ' '));
  RawServer server(answer(withBody("Content-Encoding: gzip\r\n", bomb)));
  auto outcome = post(server.url());
  ASSERT_FALSE(outcome.reply);
  EXPECT_EQ(outcome.reply.error(),
            "Post \"" + server.url() + "\": read: the reply is larger than 256 MiB");
}

TEST(NetworkTransport, ReadsWellFormedRepliesOfEveryShape) {
  struct Case {
    std::string name;
    RawServer::Script script;
    int status;
    std::string body;
  };
  const std::string json = kJSON;
  const auto keepOpen = [](std::string bytes) {
    // The connection stays open: the client must not wait for a body.
    return [bytes](Connection& c) {
      c.send(bytes);
      c.awaitClose();
    };
  };
  const Case cases[] = {
      {"plain", answer(withBody("", json)), 200, json},
      {"interim replies first",
       answer("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" +
              withBody("", json)),
       200, json},
      {"304 without a body", keepOpen("HTTP/1.1 304 Not Modified\r\nContent-Length: 50\r\n\r\n"),
       304, ""},
      {"204 without a body", keepOpen("HTTP/1.1 204 No Content\r\n\r\n"), 204, ""},
      {"chunked",
       answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n{\"o\r\n" +
              hex(json.size() - 3) + "\r\n" + json.substr(3) + "\r\n0\r\n\r\n"),
       200, "{\"o" + json.substr(3)},
      {"ended by the close", answer("HTTP/1.1 200 OK\r\n\r\n" + json), 200, json},
      {"gzip in capitals", answer(withBody("Content-Encoding: GZIP\r\n", gzipped(json))), 200,
       json},
      {"deflate", answer(withBody("content-encoding: Deflate\r\n", zlibbed(json))), 200, json},
      {"two gzip members",
       answer(withBody("Content-Encoding: gzip\r\n", gzipped("{\"a\":") + gzipped("1}"))), 200,
       "{\"a\":1}"},
  };
  for (const auto& testCase : cases) {
    RawServer server(testCase.script);
    auto outcome = post(server.url() + "/x");
    ASSERT_TRUE(outcome.reply) << testCase.name << ": " << outcome.reply.error();
    EXPECT_EQ(outcome.reply->status, testCase.status) << testCase.name;
    EXPECT_EQ(outcome.reply->body, testCase.body) << testCase.name;
  }
}

TEST(NetworkTransport, WritesTheRequestAsHTTP11) {
  RawServer server(answer(withBody("", "{}")));
  auto outcome = post(server.url() + "/api/v1/cli?x=%2F", {}, "tok");
  ASSERT_TRUE(outcome.reply) << outcome.reply.error();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& request = requests[0];
  EXPECT_TRUE(request.starts_with("POST /api/v1/cli?x=%2F HTTP/1.1\r\n")) << request;
  for (const std::string& field :
       {"Host: 127.0.0.1:" + std::to_string(server.port()),
        std::string("User-Agent: korvanta/1.0.4"), std::string("Accept-Encoding: gzip, deflate"),
        std::string("Authorization: Bearer tok"), std::string("Content-Type: application/json"),
        "Content-Length: " + std::to_string(kJSON.size())}) {
    EXPECT_NE(request.find("\r\n" + field + "\r\n"), std::string::npos) << field << "\n" << request;
  }
  EXPECT_TRUE(request.ends_with("\r\n\r\n" + kJSON));
}

TEST(NetworkTransport, ReportsAConnectionRefused) {
  int port;
  {
    RawServer server(answer(""));
    port = server.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto outcome = post(url);
  ASSERT_FALSE(outcome.reply);
  EXPECT_TRUE(outcome.reply.error().starts_with(
      "Post \"" + url + "\": connect: cannot connect to 127.0.0.1:" + std::to_string(port)))
      << outcome.reply.error();
}

TEST(NetworkTransport, SendsPlainHttpThroughTheProxy) {
  RawServer proxy(answer(withBody("", "{}")));
  auto outcome =
      post("http://svc.example:8080/api/v1/cli",
           {{"http_proxy", "http://user:pass@127.0.0.1:" + std::to_string(proxy.port())}});
  ASSERT_TRUE(outcome.reply) << outcome.reply.error();
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("POST http://svc.example:8080/api/v1/cli HTTP/1.1\r\n"))
      << requests[0];
  EXPECT_NE(requests[0].find("\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos);
  EXPECT_NE(requests[0].find("\r\nHost: svc.example:8080\r\n"), std::string::npos);
}

// --- TLS -----------------------------------------------------------------------------------

struct Identity {
  std::shared_ptr<X509> certificate;
  std::shared_ptr<EVP_PKEY> key;

  std::string pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), certificate.get());
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
  }
};

// A self-signed certificate for the given subject alternative names, valid from and to the
// given offsets from now (in seconds).
Identity makeIdentity(const std::string& names, long from = -3600, long to = 86400) {
  Identity identity{std::shared_ptr<X509>(X509_new(), X509_free),
                    std::shared_ptr<EVP_PKEY>(EVP_EC_gen("P-256"), EVP_PKEY_free)};
  X509* certificate = identity.certificate.get();
  X509_set_version(certificate, 2);
  static std::atomic<long> serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
  X509_gmtime_adj(X509_getm_notBefore(certificate), from);
  X509_gmtime_adj(X509_getm_notAfter(certificate), to);
  X509_set_pubkey(certificate, identity.key.get());
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("korvanta test"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  for (const auto& [nid, value] :
       {std::pair{NID_subject_alt_name, names},
        std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
  }
  X509_sign(certificate, identity.key.get(), EVP_sha256());
  return identity;
}

std::shared_ptr<SSL_CTX> serverContext(const Identity& identity) {
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  SSL_CTX_use_certificate(context.get(), identity.certificate.get());
  SSL_CTX_use_PrivateKey(context.get(), identity.key.get());
  return context;
}

class NetworkTransportTLS : public ::testing::Test {
 protected:
  // Trust in exactly one certificate file, as a user would give it.
  std::map<std::string, std::string> trusting(const Identity& identity,
                                              std::string name = "ca.pem") {
    const std::string path = certificates / name;
    test_support::writeFile(path, identity.pem());
    return {{"SSL_CERT_FILE", path}, {"SSL_CERT_DIR", emptyFolder.path()}};
  }

  TempDir certificates;
  TempDir emptyFolder;
  Identity service = makeIdentity("DNS:localhost,IP:127.0.0.1");
};

TEST_F(NetworkTransportTLS, VerifiesThePeerAndTracesTheHandshake) {
  auto context = serverContext(service);
  RawServer server(answer(withBody("Content-Encoding: gzip\r\n", gzipped(kJSON))), context.get());
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    auto environment = trusting(service);
    environment["KORVANTA_DEBUG"] = "1";
    auto outcome = post(server.url("https", host) + "/api", environment, "s3cret");
    ASSERT_TRUE(outcome.reply) << host << ": " << outcome.reply.error();
    EXPECT_EQ(outcome.reply->body, kJSON);
    EXPECT_NE(outcome.trace.find("korvanta: connect: " + host + ":" +
                                 std::to_string(server.port()) + " in "),
              std::string::npos)
        << outcome.trace;
    EXPECT_NE(outcome.trace.find("korvanta: TLS: TLSv1.3 ("), std::string::npos) << outcome.trace;
    EXPECT_NE(outcome.trace.find("certificate verified for " + host + " in "), std::string::npos)
        << outcome.trace;
    EXPECT_NE(outcome.trace.find("korvanta: reply: HTTP 200 OK, " + std::to_string(kJSON.size()) +
                                 " bytes (gzip, "),
              std::string::npos)
        << outcome.trace;
    EXPECT_EQ(outcome.trace.find("s3cret"), std::string::npos);
  }
}

TEST_F(NetworkTransportTLS, RefusesCertificatesItCannotTrust) {
  const Identity expired = makeIdentity("DNS:localhost,IP:127.0.0.1", -2 * 86400, -86400);
  const Identity otherHost = makeIdentity("DNS:other.example,IP:10.9.9.9");
  const Identity stranger = makeIdentity("DNS:localhost,IP:127.0.0.1");
  struct Case {
    std::string name;
    const Identity& served;
    const Identity& trusted;
    std::string host;
    std::string error;
  };
  const Case cases[] = {
      {"self-signed, not trusted", service, stranger, "127.0.0.1",
       "TLS: certificate verify failed: self-signed certificate"},
      {"expired", expired, expired, "127.0.0.1",
       "TLS: certificate verify failed: certificate has expired"},
      {"another host, by address", otherHost, otherHost, "127.0.0.1",
       "TLS: certificate verify failed: the certificate is not valid for 127.0.0.1"},
      {"another host, by name", otherHost, otherHost, "localhost",
       "TLS: certificate verify failed: the certificate is not valid for localhost"},
  };
  for (const auto& testCase : cases) {
    auto context = serverContext(testCase.served);
    RawServer server(answer(withBody("", "{}")), context.get());
    const std::string url = server.url("https", testCase.host);
    auto outcome = post(url, trusting(testCase.trusted));
    ASSERT_FALSE(outcome.reply) << testCase.name;
    EXPECT_EQ(outcome.reply.error(), "Post \"" + url + "\": " + testCase.error) << testCase.name;
    EXPECT_TRUE(server.requests().empty()) << testCase.name;
  }
}

TEST_F(NetworkTransportTLS, ReportsTheWrongProtocolOnEitherSide) {
  auto context = serverContext(service);
  RawServer tlsServer(answer(withBody("", "{}")), context.get());
  const std::string plainToTLS = tlsServer.url("http") + "/x";
  auto plain = post(plainToTLS, trusting(service));
  ASSERT_FALSE(plain.reply);
  EXPECT_TRUE(plain.reply.error().starts_with("Post \"" + plainToTLS + "\": read: "))
      << plain.reply.error();

  RawServer plainServer(answer("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"), nullptr,
                        /*readRequest=*/false);
  const std::string tlsToPlain = plainServer.url("https") + "/x";
  auto secure = post(tlsToPlain, trusting(service));
  ASSERT_FALSE(secure.reply);
  EXPECT_TRUE(
      secure.reply.error().starts_with("Post \"" + tlsToPlain + "\": TLS: handshake failed ("))
      << secure.reply.error();
}

TEST_F(NetworkTransportTLS, ReadsCAFilesAsTheEnvironmentSays) {
  auto context = serverContext(service);
  RawServer server(answer(withBody("", "{}")), context.get());
  const std::string url = server.url("https") + "/x";
  auto missing = post(url, {{"SSL_CERT_FILE", certificates / "missing.pem"}});
  ASSERT_FALSE(missing.reply);
  EXPECT_EQ(missing.reply.error(),
            "Post \"" + url + "\": TLS: cannot read the CA certificates in SSL_CERT_FILE " +
                (certificates / "missing.pem").string() + ": No such file or directory");
  test_support::writeFile(certificates / "hashed.pem", service.pem());
  // A hashed folder, as `openssl rehash` makes it.
  X509_NAME* subject = X509_get_subject_name(service.certificate.get());
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08lx.0",
                X509_NAME_hash_ex(subject, nullptr, nullptr, nullptr));
  TempDir folder;
  test_support::writeFile(folder / hash, service.pem());
  auto hashed = post(url, {{"SSL_CERT_DIR", folder.path()}});
  EXPECT_TRUE(hashed.reply) << hashed.reply.error();
}

// A proxy that opens the tunnel a CONNECT asks for and relays bytes both ways.
RawServer::Script tunnelTo(int port, std::vector<std::string>& asked, std::mutex& mutex) {
  return [port, &asked, &mutex](Connection& client) {
    {
      std::lock_guard lock(mutex);
      asked.push_back(client.request);
    }
    if (!client.request.starts_with("CONNECT ")) return;
    const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address);
    client.send("HTTP/1.1 200 Connection established\r\n\r\n");
    pollfd ends[2] = {{client.socket(), POLLIN, 0}, {upstream, POLLIN, 0}};
    char buffer[16384];
    for (bool open = true; open && ::poll(ends, 2, 5000) > 0;) {
      for (int side = 0; side < 2 && open; ++side) {
        if (ends[side].revents == 0) continue;
        const long got = ::recv(ends[side].fd, buffer, sizeof buffer, 0);
        open = got > 0 && test_support::sendWithoutSignal(
                              ends[1 - side].fd,
                              std::string_view(buffer, static_cast<std::size_t>(got))) == got;
      }
    }
    ::close(upstream);
  };
}

TEST_F(NetworkTransportTLS, TunnelsHttpsThroughTheProxy) {
  // A name only the proxy can reach; the certificate is checked against it through the tunnel.
  const Identity named = makeIdentity("DNS:svc.test");
  auto context = serverContext(named);
  RawServer server(answer(withBody("", "{}")), context.get());
  std::vector<std::string> asked;
  std::mutex mutex;
  RawServer proxy(tunnelTo(server.port(), asked, mutex));
  auto environment = trusting(named);
  environment["https_proxy"] = "http://user:pass@127.0.0.1:" + std::to_string(proxy.port());
  environment["KORVANTA_DEBUG"] = "1";
  const std::string url = "https://svc.test:" + std::to_string(server.port()) + "/x";
  auto outcome = post(url, environment);
  ASSERT_TRUE(outcome.reply) << outcome.reply.error();
  EXPECT_EQ(outcome.reply->body, "{}");
  std::lock_guard lock(mutex);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(
      asked[0].starts_with("CONNECT svc.test:" + std::to_string(server.port()) + " HTTP/1.1\r\n"))
      << asked[0];
  EXPECT_NE(asked[0].find("\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos);
  EXPECT_NE(outcome.trace.find("korvanta: proxy: 127.0.0.1:" + std::to_string(proxy.port()) +
                               " (with credentials)\n"),
            std::string::npos)
      << outcome.trace;
  EXPECT_NE(outcome.trace.find("korvanta: tunnel: CONNECT svc.test:"), std::string::npos)
      << outcome.trace;
  EXPECT_NE(outcome.trace.find("certificate verified for svc.test"), std::string::npos)
      << outcome.trace;
  EXPECT_EQ(outcome.trace.find("pass"), std::string::npos);
}

TEST(NetworkTransportProxy, ReportsARefusedTunnel) {
  RawServer proxy(
      answer("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 5\r\n\r\nnope!"));
  const std::string url = "https://svc.example/x";
  auto outcome = post(url, {{"https_proxy", "127.0.0.1:" + std::to_string(proxy.port())}});
  ASSERT_FALSE(outcome.reply);
  EXPECT_EQ(outcome.reply.error(),
            "Post \"" + url +
                "\": proxy: the proxy refused a tunnel to svc.example:443 (HTTP 407 Proxy "
                "Authentication Required)");
}

}  // namespace
}  // namespace transport
