// The network side of a request: Boost.Beast over Boost.Asio, OpenSSL for https, zlib for
// compressed replies. This file takes long to compile; it holds nothing else.
#include "cmd/cli/network_transport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "cmd/cli/ca_bundle.h"
#include "cmd/cli/platform.h"
#include "cmd/cli/trace.h"
#include "pkg/cli/base64url.h"
#include "pkg/netaddr/netaddr.h"
#include "pkg/text/text.h"

namespace cmd::client {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kConnectTimeout = std::chrono::seconds(30);
// All header lines of a reply together; a larger head fails at once.
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

std::string tooLarge() {
  return "read: the reply is larger than " + std::to_string(kMaxReplyBytes >> 20) + " MiB";
}

// Decodes a reply body as it arrives. Only what the request offers is accepted: gzip and deflate
// (zlib format), whose end, checksum and length are checked, or no encoding at all.
class BodyDecoder {
 public:
  static Result<BodyDecoder> forEncoding(std::string_view encoding) {
    std::string name;
    for (char c : encoding) {
      if (c != ' ' && c != '\t') name += text::AsciiLower(c);
    }
    if (name.empty() || name == "identity") return BodyDecoder(Kind::Identity);
    if (name == "gzip" || name == "x-gzip") return BodyDecoder(Kind::Gzip);
    if (name == "deflate") return BodyDecoder(Kind::Deflate);
    return std::unexpected("decode: the reply's Content-Encoding " + text::Quoted(encoding) +
                           " was not offered");
  }
  BodyDecoder(BodyDecoder&& other) : kind_(other.kind_) {
    // Only moved before any data was fed, while the stream is not set up yet.
    if (other.started_) throw std::logic_error("a body decoder moved while in use");
  }
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;
  ~BodyDecoder() {
    if (started_) inflateEnd(&stream_);
  }

  std::string_view name() const {
    switch (kind_) {
      case Kind::Gzip:
        return "gzip";
      case Kind::Deflate:
        return "deflate";
      default:
        return "identity";
    }
  }

  // Appends the decoded form of data to out.
  Result<void> feed(const char* data, std::size_t size, std::string& out) {
    if (size == 0) return {};
    if (kind_ == Kind::Identity) {
      if (out.size() + size > kMaxReplyBytes) return std::unexpected(tooLarge());
      out.append(data, size);
      return {};
    }
    if (!started_) {
      if (inflateInit2(&stream_, kind_ == Kind::Gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK) {
        return std::unexpected("decode: cannot set up zlib");
      }
      started_ = true;
    }
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream_.avail_in = static_cast<uInt>(size);
    char buffer[16 * 1024];
    while (stream_.avail_in > 0) {
      if (ended_) {
        // Another gzip member may follow; anything else after the end is not the body.
        if (kind_ != Kind::Gzip) return std::unexpected(corrupt("data after its end"));
        inflateReset(&stream_);
        ended_ = false;
      }
      do {
        stream_.next_out = reinterpret_cast<Bytef*>(buffer);
        stream_.avail_out = sizeof buffer;
        const int status = inflate(&stream_, Z_NO_FLUSH);
        const std::size_t produced = sizeof buffer - stream_.avail_out;
        if (out.size() + produced > kMaxReplyBytes) return std::unexpected(tooLarge());
        out.append(buffer, produced);
        if (status == Z_STREAM_END) {
          ended_ = true;
          break;
        }
        if (status == Z_BUF_ERROR) break;
        if (status != Z_OK) {
          return std::unexpected(corrupt(stream_.msg != nullptr ? stream_.msg : "invalid data"));
        }
      } while (stream_.avail_out == 0);
      if (!ended_ && stream_.avail_in > 0 && stream_.avail_out != 0) {
        return std::unexpected(corrupt("no progress"));
      }
    }
    return {};
  }

  // Whether the body ended where its encoding says it ends.
  Result<void> finish() const {
    // An empty body (a 204 that names an encoding) has nothing to end.
    if (kind_ == Kind::Identity || !started_ || ended_) return {};
    return std::unexpected("decode: the " + std::string(name()) +
                           " body is cut short (its end and checksum are missing)");
  }

 private:
  enum class Kind { Identity, Gzip, Deflate };
  explicit BodyDecoder(Kind kind) : kind_(kind) {}

  std::string corrupt(std::string_view why) const {
    return "decode: the " + std::string(name()) + " body is corrupt (" + text::Escaped(why) + ")";
  }

  Kind kind_;
  z_stream stream_{};
  bool started_ = false;  // zlib set up, on the first data
  bool ended_ = false;
};

bool isEndOfConnection(const beast::error_code& error) {
  return error == http::error::end_of_stream || error == http::error::partial_message ||
         error == asio::error::eof || error == asio::error::connection_reset ||
         error == asio::error::connection_aborted || error == asio::error::broken_pipe ||
         error == asio::ssl::error::stream_truncated;
}

std::string readFailure(const beast::error_code& error, bool headerRead) {
  if (isEndOfConnection(error)) return "read: the connection ended before a complete reply";
  if (error == http::error::header_limit) {
    return "read: the reply's header is larger than " + std::to_string(kHeaderLimit / 1024) +
           " KiB";
  }
  if (error == http::error::body_limit) return tooLarge();
  if (error == http::error::bad_chunk || error == http::error::bad_chunk_extension) {
    return "read: malformed chunked body (" + text::Escaped(error.message()) + ")";
  }
  if (error.category() == http::make_error_code(http::error::bad_version).category()) {
    if (!headerRead) return "read: the reply is not HTTP (" + text::Escaped(error.message()) + ")";
    return "read: malformed reply (" + text::Escaped(error.message()) + ")";
  }
  return "read: " + text::Escaped(error.message());
}

// The Host header: the port only when it is not the scheme's own.
std::string hostHeader(const ParsedURL& url) {
  const bool defaultPort =
      (url.scheme == "https" && url.port == 443) || (url.scheme == "http" && url.port == 80);
  return defaultPort ? netaddr::BracketedHost(url.host) : url.hostAndPort();
}

std::string basicCredentials(const Proxy& proxy) {
  std::string encoded = ::cli::EncodeBase64URL(proxy.user + ":" + proxy.password);
  for (char& c : encoded) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  return "Basic " + encoded;
}

// A TCP connection to host:port within the connect timeout.
Result<beast::tcp_stream> connect(asio::io_context& io, const std::string& host, int port,
                                  const std::string& shown) {
  tcp::resolver resolver(io);
  beast::error_code error;
  const auto addresses = resolver.resolve(host, std::to_string(port), error);
  if (error) {
    return std::unexpected("connect: cannot resolve " + text::Quoted(host) + " (" +
                           text::Escaped(error.message()) + ")");
  }
  beast::tcp_stream stream(io);
  stream.expires_after(kConnectTimeout);
  stream.async_connect(addresses, [&error](const beast::error_code& result, const tcp::endpoint&) {
    error = result;
  });
  io.run();
  io.restart();
  if (error == beast::error::timeout) {
    return std::unexpected("connect: no connection to " + shown + " within " +
                           std::to_string(kConnectTimeout.count()) + " seconds");
  }
  if (error) {
    return std::unexpected("connect: cannot connect to " + shown + " (" +
                           text::Escaped(error.message()) + ")");
  }
  // No limit on the rest: a service command may run long (a silent peer keeps the client
  // waiting until the user stops it).
  stream.expires_never();
  stream.socket().set_option(tcp::no_delay(true), error);
  return stream;
}

// Asks an http proxy for a tunnel to the URL's host and port.
template <typename Stream>
Result<void> openTunnel(Stream& stream, beast::flat_buffer& buffer, const ParsedURL& url,
                        const Proxy& proxy, const Trace& trace) {
  const auto start = Clock::now();
  http::request<http::empty_body> request{http::verb::connect, url.hostAndPort(), 11};
  request.set(http::field::host, url.hostAndPort());
  request.set(http::field::user_agent, kUserAgent);
  if (!proxy.user.empty()) request.set(http::field::proxy_authorization, basicCredentials(proxy));
  beast::error_code error;
  http::write(stream, request, error);
  if (error) {
    return std::unexpected("proxy: the connection ended while asking for a tunnel (" +
                           text::Escaped(error.message()) + ")");
  }
  http::response_parser<http::empty_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.skip(true);
  http::read_header(stream, buffer, parser, error);
  if (error) return std::unexpected("proxy: " + readFailure(error, false));
  const unsigned status = parser.get().result_int();
  if (status / 100 != 2) {
    return std::unexpected("proxy: the proxy refused a tunnel to " + url.hostAndPort() + " (HTTP " +
                           std::to_string(status) + " " + text::Escaped(parser.get().reason()) +
                           ")");
  }
  if (trace) {
    trace.line("tunnel: CONNECT " + url.hostAndPort() + " answered HTTP " + std::to_string(status) +
               " in " + elapsedSince(start));
  }
  return {};
}

bool isDirectory(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

bool isFile(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

// Trust: SSL_CERT_FILE and SSL_CERT_DIR when set, otherwise the system's places
// (platform::systemTrustLocations): on Linux OpenSSL's own CA folder or, where that folder does
// not exist (the library was built for another system), the usual folders and bundles.
Result<void> loadTrust(SSL_CTX* tls, const Context& context) {
  const auto file = context.getEnv ? context.getEnv("SSL_CERT_FILE") : std::nullopt;
  const auto directory = context.getEnv ? context.getEnv("SSL_CERT_DIR") : std::nullopt;
  if (file) {
    if (auto readable = platform::checkReadable(*file); !readable) {
      return std::unexpected("TLS: cannot read the CA certificates in SSL_CERT_FILE " +
                             text::Escaped(*file) + ": " + readable.error());
    }
    const std::string where = "SSL_CERT_FILE " + text::Escaped(*file);
    if (auto trusted = TrustBundleFile(SSL_CTX_get_cert_store(tls), *file, where); !trusted) {
      return std::unexpected("TLS: cannot load the CA certificates in " + where + ": " +
                             trusted.error());
    }
  }
  if (directory) {
    SSL_CTX_load_verify_locations(tls, nullptr, directory->c_str());
    return {};
  }
  const platform::TrustLocations system = platform::systemTrustLocations();
  const std::string builtIn = X509_get_default_cert_dir();
  if (system.libraryFolderFirst && isDirectory(builtIn)) {
    SSL_CTX_load_verify_locations(tls, nullptr, builtIn.c_str());
    return {};
  }
  if (file) return {};
  for (const char* folder : system.folders) {
    if (isDirectory(folder) && isFile(std::string(folder) + "/ca-certificates.crt")) {
      SSL_CTX_load_verify_locations(tls, nullptr, folder);
      return {};
    }
  }
  for (const char* bundle : system.bundles) {
    if (isFile(bundle)) {
      (void)TrustBundleFile(SSL_CTX_get_cert_store(tls), bundle, bundle);
      return {};
    }
  }
  return {};
}

std::string handshakeFailure(SSL* ssl, const beast::error_code& error, const ParsedURL& url) {
  const long verified = SSL_get_verify_result(ssl);
  if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    return "TLS: certificate verify failed: the certificate is not valid for " + url.host;
  }
  if (verified != X509_V_OK) {
    return std::string("TLS: certificate verify failed: ") +
           X509_verify_cert_error_string(verified);
  }
  if (isEndOfConnection(error)) return "TLS: the connection ended during the handshake";
  return "TLS: handshake failed (" + text::Escaped(error.message()) + ")";
}

using ReplyParser = http::response_parser<http::buffer_body>;

// Writes the request; the connection closes after its reply.
template <typename Stream>
Result<void> writeRequest(Stream& stream, const HttpRequest& request, const std::string& target) {
  http::request<http::string_body> message{
      request.method == "GET" ? http::verb::get : http::verb::post, target, 11};
  message.set(http::field::host, hostHeader(request.target));
  for (const auto& [name, value] : request.headers) message.insert(name, value);
  if (request.proxy && request.target.scheme == "http" && !request.proxy->user.empty()) {
    message.set(http::field::proxy_authorization, basicCredentials(*request.proxy));
  }
  message.set(http::field::connection, "close");
  if (request.method != "GET") message.body() = request.body;
  message.prepare_payload();
  beast::error_code error;
  http::write(stream, message, error);
  if (error) {
    return std::unexpected("write: the connection ended while sending the request (" +
                           text::Escaped(error.message()) + ")");
  }
  return {};
}

// Reads the head of the final reply into parser, skipping interim (1xx) replies.
template <typename Stream>
Result<void> readFinalHead(Stream& stream, beast::flat_buffer& buffer,
                           std::optional<ReplyParser>& parser, const Trace& trace) {
  for (;;) {
    parser.emplace();
    parser->header_limit(kHeaderLimit);
    parser->body_limit(kMaxReplyBytes);
    beast::error_code error;
    http::read_header(stream, buffer, *parser, error);
    if (error) return std::unexpected(readFailure(error, false));
    const unsigned status = parser->get().result_int();
    if (status == 101) return std::unexpected("read: the server switched protocols (HTTP 101)");
    if (status / 100 != 1) return {};
    if (trace) trace.line("reply: interim HTTP " + std::to_string(status) + " skipped");
  }
}

// The reply's status line and headers.
HttpReply replyHead(const ReplyParser& parser) {
  HttpReply reply;
  reply.status = static_cast<int>(parser.get().result_int());
  reply.reason = parser.get().reason();
  for (const auto& field : parser.get()) {
    reply.headers.emplace_back(field.name_string(), field.value());
  }
  return reply;
}

// Reads the body to its end, decoded into body as it arrives; gives the bytes read off the wire.
template <typename Stream>
Result<std::uint64_t> readBody(Stream& stream, beast::flat_buffer& buffer, ReplyParser& parser,
                               BodyDecoder& decoder, std::string& body) {
  std::uint64_t onTheWire = 0;
  // Not filled in advance: a small reply touches only the pages it uses.
  const auto chunk = std::make_unique_for_overwrite<char[]>(kReadChunk);
  while (!parser.is_done()) {
    parser.get().body().data = chunk.get();
    parser.get().body().size = kReadChunk;
    parser.get().body().more = true;
    beast::error_code error;
    http::read(stream, buffer, parser, error);
    if (error == http::error::need_buffer) error = {};
    // A body that runs to the end of the connection may end without a TLS close.
    if (error == asio::ssl::error::stream_truncated && parser.need_eof()) {
      error = {};
      parser.put_eof(error);
    }
    if (error) return std::unexpected(readFailure(error, true));
    const std::size_t got = kReadChunk - parser.get().body().size;
    onTheWire += got;
    if (auto fed = decoder.feed(chunk.get(), got, body); !fed) {
      return std::unexpected(fed.error());
    }
  }
  return onTheWire;
}

void traceReply(const Trace& trace, const HttpReply& reply, const BodyDecoder& decoder,
                std::uint64_t onTheWire, Clock::time_point start) {
  std::string line = "reply: HTTP " + std::to_string(reply.status) + " " + reply.reason + ", " +
                     std::to_string(reply.body.size()) + " bytes";
  if (decoder.name() != "identity") {
    line += " (" + std::string(decoder.name()) + ", " + std::to_string(onTheWire) +
            " bytes on the wire)";
  }
  trace.line(line + " in " + elapsedSince(start));
}

// Writes the request and reads its final reply, the body decoded.
template <typename Stream>
Result<HttpReply> requestAndReply(Stream& stream, beast::flat_buffer& buffer,
                                  const HttpRequest& request, const std::string& target,
                                  const Trace& trace) {
  const auto start = Clock::now();
  if (auto written = writeRequest(stream, request, target); !written) {
    return std::unexpected(written.error());
  }
  std::optional<ReplyParser> parser;
  if (auto head = readFinalHead(stream, buffer, parser, trace); !head) {
    return std::unexpected(head.error());
  }
  auto decoder = BodyDecoder::forEncoding(parser->get()[http::field::content_encoding]);
  if (!decoder) return std::unexpected(decoder.error());
  HttpReply reply = replyHead(*parser);
  // A known length is taken at once, so a large body does not pass through growing copies.
  if (const auto length = parser->content_length(); length && decoder->name() == "identity") {
    reply.body.reserve(static_cast<std::size_t>(*length));
  }
  auto onTheWire = readBody(stream, buffer, *parser, *decoder, reply.body);
  if (!onTheWire) return std::unexpected(onTheWire.error());
  if (auto finished = decoder->finish(); !finished) return std::unexpected(finished.error());
  if (trace) traceReply(trace, reply, *decoder, *onTheWire, start);
  return reply;
}

Result<HttpReply> sendOverTLS(const Context& context, beast::tcp_stream stream,
                              beast::flat_buffer& buffer, const HttpRequest& request,
                              const Trace& trace) {
  const auto start = Clock::now();
  const ParsedURL& url = request.target;
  // One request and the process ends, which frees OpenSSL's memory at once: its own freeing of
  // every table at exit is skipped.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
  asio::ssl::context tls(asio::ssl::context::tls_client);
  SSL_CTX_set_verify(tls.native_handle(), SSL_VERIFY_PEER, nullptr);
  if (auto trusted = loadTrust(tls.native_handle(), context); !trusted) {
    return std::unexpected(trusted.error());
  }
  asio::ssl::stream<beast::tcp_stream> secure(std::move(stream), tls);
  SSL* ssl = secure.native_handle();
  X509_VERIFY_PARAM* check = SSL_get0_param(ssl);
  if (url.hostIsAddress) {
    // No server name is sent for an address; the certificate must name the address itself.
    X509_VERIFY_PARAM_set1_ip_asc(check, url.host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, url.host.c_str());
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(check, url.host.c_str(), 0);
  }
  ERR_clear_error();
  beast::error_code error;
  secure.handshake(asio::ssl::stream_base::client, error);
  // A trust file found damaged while looking up is refused whole, as loading it whole would
  // have refused it, whatever the handshake made of the certificates read before.
  if (auto refused = RefusedBundleFile(SSL_CTX_get_cert_store(tls.native_handle()))) {
    return std::unexpected("TLS: cannot load the CA certificates in " + *refused);
  }
  if (error) return std::unexpected(handshakeFailure(ssl, error, url));
  if (trace) {
    const char* peer = X509_VERIFY_PARAM_get0_peername(check);
    trace.line(std::string("TLS: ") + SSL_get_version(ssl) + " (" + SSL_get_cipher_name(ssl) +
               "), certificate verified for " + (peer != nullptr ? peer : url.host.c_str()) +
               " in " + elapsedSince(start));
  }
  // The reply is read to its end and the connection dropped: no TLS close is sent, which
  // would cost a one-shot client a round trip.
  return requestAndReply(secure, buffer, request, url.target, trace);
}

}  // namespace

Result<HttpReply> NetworkTransport::send(const Context& context, const HttpRequest& request) {
  const Trace trace(context);
  const ParsedURL& url = request.target;
  asio::io_context io(1);
  const auto start = Clock::now();
  const std::string shown =
      request.proxy ? "proxy " + request.proxy->hostAndPort() : url.hostAndPort();
  auto stream = request.proxy ? connect(io, request.proxy->host, request.proxy->port, shown)
                              : connect(io, url.host, url.port, shown);
  if (!stream) return std::unexpected(stream.error());
  if (trace) trace.line("connect: " + shown + " in " + elapsedSince(start));
  beast::flat_buffer buffer;
  if (url.scheme == "https") {
    if (request.proxy) {
      if (auto tunnel = openTunnel(*stream, buffer, url, *request.proxy, trace); !tunnel) {
        return std::unexpected(tunnel.error());
      }
      // Whatever the proxy sent past its answer is not the service's.
      buffer.consume(buffer.size());
    }
    return sendOverTLS(context, std::move(*stream), buffer, request, trace);
  }
  // Through a proxy, plain http names the whole URL in the request line.
  const std::string target = request.proxy ? "http://" + hostHeader(url) + url.target : url.target;
  return requestAndReply(*stream, buffer, request, target, trace);
}

}  // namespace cmd::client
