// The network side of a request: Boost.Beast over Boost.Asio, OpenSSL for https, zlib for
// compressed replies. This file takes long to compile; it holds nothing else.
#include "pkg/transport/network_transport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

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

#include "pkg/cli/base64url.h"
#include "pkg/files/paths.h"
#include "pkg/netaddr/netaddr.h"
#include "pkg/text/text.h"
#include "pkg/transport/body_decoder.h"
#include "pkg/trust/ca_bundle.h"
#include "pkg/trust/locations.h"

namespace transport {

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
  if (error == http::error::body_limit) return TooLargeReply();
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
std::string hostHeader(const urls::ParsedURL& url) {
  const bool defaultPort =
      (url.scheme == "https" && url.port == 443) || (url.scheme == "http" && url.port == 80);
  return defaultPort ? netaddr::BracketedHost(url.host) : url.hostAndPort();
}

std::string basicCredentials(const urls::Proxy& proxy) {
  std::string encoded = ::cli::EncodeBase64URL(proxy.user + ":" + proxy.password);
  for (char& c : encoded) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  return "Basic " + encoded;
}

// A TCP connection to host:port within the connect timeout.
errors::Result<beast::tcp_stream> connect(asio::io_context& io, const std::string& host, int port,
                                          const std::string& shown) {
  tcp::resolver resolver(io);
  beast::error_code error;
  const auto addresses = resolver.resolve(host, std::to_string(port), error);
  if (error) {
    return errors::Failure(errors::Error("connect: cannot resolve " + text::Quoted(host) + " (" +
                                         text::Escaped(error.message()) + ")"));
  }
  beast::tcp_stream stream(io);
  stream.expires_after(kConnectTimeout);
  stream.async_connect(addresses, [&error](const beast::error_code& result, const tcp::endpoint&) {
    error = result;
  });
  io.run();
  io.restart();
  if (error == beast::error::timeout) {
    return errors::Failure(errors::Error("connect: no connection to " + shown + " within " +
                                         std::to_string(kConnectTimeout.count()) + " seconds"));
  }
  if (error) {
    return errors::Failure(errors::Error("connect: cannot connect to " + shown + " (" +
                                         text::Escaped(error.message()) + ")"));
  }
  // No limit on the rest: a service command may run long (a silent peer keeps the client
  // waiting until the user stops it).
  stream.expires_never();
  stream.socket().set_option(tcp::no_delay(true), error);
  return stream;
}

// Asks an http proxy for a tunnel to the URL's host and port.
template <typename Stream>
errors::Result<void> openTunnel(Stream& stream, beast::flat_buffer& buffer,
                                const urls::ParsedURL& url, const urls::Proxy& proxy,
                                const Options& options) {
  const Trace& trace = options.trace;
  const std::string& userAgent = options.userAgent;
  const auto start = Clock::now();
  http::request<http::empty_body> request{http::verb::connect, url.hostAndPort(), 11};
  request.set(http::field::host, url.hostAndPort());
  request.set(http::field::user_agent, userAgent);
  if (!proxy.user.empty()) request.set(http::field::proxy_authorization, basicCredentials(proxy));
  beast::error_code error;
  http::write(stream, request, error);
  if (error) {
    return errors::Failure(errors::Error("proxy: the connection ended while asking for a tunnel (" +
                                         text::Escaped(error.message()) + ")"));
  }
  http::response_parser<http::empty_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.skip(true);
  http::read_header(stream, buffer, parser, error);
  if (error) return errors::Failure(errors::Error("proxy: " + readFailure(error, false)));
  const unsigned status = parser.get().result_int();
  if (status / 100 != 2) {
    return errors::Failure(errors::Error("proxy: the proxy refused a tunnel to " +
                                         url.hostAndPort() + " (HTTP " + std::to_string(status) +
                                         " " + text::Escaped(parser.get().reason()) + ")"));
  }
  if (trace) {
    trace.line("tunnel: CONNECT " + url.hostAndPort() + " answered HTTP " + std::to_string(status) +
               " in " + ElapsedSince(start));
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
// (trust::SystemLocations): on Linux OpenSSL's own CA folder or, where that folder does
// not exist (the library was built for another system), the usual folders and bundles.
errors::Result<void> loadTrust(SSL_CTX* tls, const urls::EnvironmentLookup& getEnv) {
  const auto file = getEnv ? getEnv("SSL_CERT_FILE") : std::nullopt;
  const auto directory = getEnv ? getEnv("SSL_CERT_DIR") : std::nullopt;
  if (file) {
    if (auto readable = files::CheckReadable(*file); !readable) {
      return errors::Failure(
          errors::Error("TLS: cannot read the CA certificates in SSL_CERT_FILE " +
                        text::Escaped(*file) + ": " + readable.error().Message()));
    }
    const std::string where = "SSL_CERT_FILE " + text::Escaped(*file);
    if (auto trusted = trust::TrustBundleFile(SSL_CTX_get_cert_store(tls), *file, where);
        !trusted) {
      return errors::Failure(errors::Error("TLS: cannot load the CA certificates in " + where +
                                           ": " + trusted.error().Message()));
    }
  }
  if (directory) {
    SSL_CTX_load_verify_locations(tls, nullptr, directory->c_str());
    return {};
  }
  const trust::Locations system = trust::SystemLocations();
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
      (void)trust::TrustBundleFile(SSL_CTX_get_cert_store(tls), bundle, bundle);
      return {};
    }
  }
  return {};
}

std::string handshakeFailure(SSL* ssl, const beast::error_code& error, const urls::ParsedURL& url) {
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
errors::Result<void> writeRequest(Stream& stream, const HttpRequest& request,
                                  const std::string& target) {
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
    return errors::Failure(errors::Error("write: the connection ended while sending the request (" +
                                         text::Escaped(error.message()) + ")"));
  }
  return {};
}

// Reads the head of the final reply into parser, skipping interim (1xx) replies.
template <typename Stream>
errors::Result<void> readFinalHead(Stream& stream, beast::flat_buffer& buffer,
                                   std::optional<ReplyParser>& parser, const Trace& trace) {
  for (;;) {
    parser.emplace();
    parser->header_limit(kHeaderLimit);
    parser->body_limit(kMaxReplyBytes);
    beast::error_code error;
    http::read_header(stream, buffer, *parser, error);
    if (error) return errors::Failure(errors::Error(readFailure(error, false)));
    const unsigned status = parser->get().result_int();
    if (status == 101)
      return errors::Failure(errors::Error("read: the server switched protocols (HTTP 101)"));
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
errors::Result<std::uint64_t> readBody(Stream& stream, beast::flat_buffer& buffer,
                                       ReplyParser& parser, BodyDecoder& decoder,
                                       std::string& body) {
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
    if (error) return errors::Failure(errors::Error(readFailure(error, true)));
    const std::size_t got = kReadChunk - parser.get().body().size;
    onTheWire += got;
    if (auto fed = decoder.feed(chunk.get(), got, body); !fed) {
      return errors::Failure(fed.error());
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
  trace.line(line + " in " + ElapsedSince(start));
}

// Writes the request and reads its final reply, the body decoded.
template <typename Stream>
errors::Result<HttpReply> requestAndReply(Stream& stream, beast::flat_buffer& buffer,
                                          const HttpRequest& request, const std::string& target,
                                          const Trace& trace) {
  const auto start = Clock::now();
  if (auto written = writeRequest(stream, request, target); !written) {
    return errors::Failure(written.error());
  }
  std::optional<ReplyParser> parser;
  if (auto head = readFinalHead(stream, buffer, parser, trace); !head) {
    return errors::Failure(head.error());
  }
  auto decoder = BodyDecoder::ForEncoding(parser->get()[http::field::content_encoding]);
  if (!decoder) return errors::Failure(decoder.error());
  HttpReply reply = replyHead(*parser);
  // A known length is taken at once, so a large body does not pass through growing copies.
  if (const auto length = parser->content_length(); length && decoder->name() == "identity") {
    reply.body.reserve(static_cast<std::size_t>(*length));
  }
  auto onTheWire = readBody(stream, buffer, *parser, *decoder, reply.body);
  if (!onTheWire) return errors::Failure(onTheWire.error());
  if (auto finished = decoder->finish(); !finished) return errors::Failure(finished.error());
  if (trace) traceReply(trace, reply, *decoder, *onTheWire, start);
  return reply;
}

errors::Result<HttpReply> sendOverTLS(const Options& options, beast::tcp_stream stream,
                                      beast::flat_buffer& buffer, const HttpRequest& request) {
  const Trace& trace = options.trace;
  const auto start = Clock::now();
  const urls::ParsedURL& url = request.target;
  // One request and the process ends, which frees OpenSSL's memory at once: its own freeing of
  // every table at exit is skipped.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
  asio::ssl::context tls(asio::ssl::context::tls_client);
  SSL_CTX_set_verify(tls.native_handle(), SSL_VERIFY_PEER, nullptr);
  if (auto trusted = loadTrust(tls.native_handle(), options.getEnv); !trusted) {
    return errors::Failure(trusted.error());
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
  if (auto refused = trust::RefusedBundleFile(SSL_CTX_get_cert_store(tls.native_handle()))) {
    return errors::Failure(errors::Error("TLS: cannot load the CA certificates in " + *refused));
  }
  if (error) return errors::Failure(errors::Error(handshakeFailure(ssl, error, url)));
  if (trace) {
    const char* peer = X509_VERIFY_PARAM_get0_peername(check);
    trace.line(std::string("TLS: ") + SSL_get_version(ssl) + " (" + SSL_get_cipher_name(ssl) +
               "), certificate verified for " + (peer != nullptr ? peer : url.host.c_str()) +
               " in " + ElapsedSince(start));
  }
  // The reply is read to its end and the connection dropped: no TLS close is sent, which
  // would cost a one-shot client a round trip.
  return requestAndReply(secure, buffer, request, url.target, trace);
}

}  // namespace

errors::Result<HttpReply> NetworkTransport::send(const HttpRequest& request,
                                                 const Options& options) {
  const Trace& trace = options.trace;
  const urls::ParsedURL& url = request.target;
  asio::io_context io(1);
  const auto start = Clock::now();
  const std::string shown =
      request.proxy ? "proxy " + request.proxy->hostAndPort() : url.hostAndPort();
  auto stream = request.proxy ? connect(io, request.proxy->host, request.proxy->port, shown)
                              : connect(io, url.host, url.port, shown);
  if (!stream) return errors::Failure(stream.error());
  if (trace) trace.line("connect: " + shown + " in " + ElapsedSince(start));
  beast::flat_buffer buffer;
  if (url.scheme == "https") {
    if (request.proxy) {
      if (auto tunnel = openTunnel(*stream, buffer, url, *request.proxy, options); !tunnel) {
        return errors::Failure(tunnel.error());
      }
      // Whatever the proxy sent past its answer is not the service's.
      buffer.consume(buffer.size());
    }
    return sendOverTLS(options, std::move(*stream), buffer, request);
  }
  // Through a proxy, plain http names the whole URL in the request line.
  const std::string target = request.proxy ? "http://" + hostHeader(url) + url.target : url.target;
  return requestAndReply(*stream, buffer, request, target, trace);
}

}  // namespace transport
