/*
 * Carries bytes over a loopback socket, plain or through OpenSSL, and parses HTTP replies from
 * them. Every read goes through readMore(), which appends to pending_; the public readers take
 * their part from there and leave the rest for the next call. A Connection is the sole owner of
 * its socket and SSL object, and -1 with null stands for a connection that failed, was closed or
 * was moved from.
 */
#include "tests/support/raw_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <charconv>
#include <utility>

#include "pkg/text/text.h"

namespace test_support {

long sendWithoutSignal(int socket, std::string_view bytes) {
#if defined(MSG_NOSIGNAL)
  return ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
#else
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
  return ::send(socket, bytes.data(), bytes.size(), 0);
#endif
}

namespace {

int connectedSocket(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket < 0) return -1;
  // The limits are set before connecting, so they cover the TLS handshake too. Accepted sockets do
  // not pass through here and have no such limit.
  timeval guard{Connection::kClientGuard.count(), 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
  // Sends small writes at once instead of holding them back to be merged, which matters to a test
  // that sends a message in pieces.
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  return socket;
}

// A TLS client over the socket, its handshake done; null when it fails.
SSL* tlsClient(int socket, SSL_CTX* context) {
  SSL* ssl = SSL_new(context);
  if (ssl == nullptr) return nullptr;
  // Set on this SSL object and not on the context, so other connections made from the same context
  // are unaffected.
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
  SSL_set_fd(ssl, socket);
  if (SSL_connect(ssl) != 1) {
    SSL_free(ssl);
    return nullptr;
  }
  return ssl;
}

// Gives the three-digit code, or 0 for a line that is not HTTP/1.x. In "HTTP/1.1 204 No Content"
// the blank is at index 8 and the digits are at 9 to 11; "20x" gives 0 because the parse must use
// all three characters.
int statusOf(std::string_view statusLine) {
  if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ') {
    return 0;
  }
  int status = 0;
  const auto digits = statusLine.substr(9, 3);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
  return error == std::errc() && end == digits.data() + digits.size() ? status : 0;
}

}  // namespace

std::optional<std::string> Reply::header(std::string_view name) const {
  // Starting at the first CRLF skips the status line. Each field is found by its closing CRLF, so
  // the last one is seen only because readReply() keeps that CRLF in head.
  for (std::size_t start = head.find("\r\n"); start != std::string::npos;) {
    start += 2;
    const std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos) break;
    const std::string_view line(head.data() + start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && text::EqualsIgnoringCase(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      // For " 42 \t" this drops one blank, and the next line drops 4 - (1 + 1) = 2 more, leaving
      // "42". A value of blanks only is emptied here; npos + 1 then wraps to 0 and nothing more is
      // removed.
      value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
      value.remove_suffix(value.size() - (value.find_last_not_of(" \t") + 1));
      return std::string(value);
    }
    start = end;
  }
  return std::nullopt;
}

Connection Connection::to(int port, SSL_CTX* tls) {
  const int socket = connectedSocket(port);
  if (socket < 0 || tls == nullptr) return Connection(socket, nullptr);
  SSL* ssl = tlsClient(socket, tls);
  // tlsClient() has freed its SSL object but not the socket, which no Connection owns yet.
  if (ssl == nullptr) {
    ::close(socket);
    return Connection(-1, nullptr);
  }
  return Connection(socket, ssl);
}

Connection::Connection(int socket, SSL* ssl) : socket_(socket), ssl_(ssl) {}

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept
    : request(std::move(other.request)),
      socket_(std::exchange(other.socket_, -1)),
      ssl_(std::exchange(other.ssl_, nullptr)),
      pending_(std::move(other.pending_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Releases the connection held so far, which would leak otherwise. The self-assignment test
    // above keeps this from closing the one being moved.
    close();
    request = std::move(other.request);
    socket_ = std::exchange(other.socket_, -1);
    ssl_ = std::exchange(other.ssl_, nullptr);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

bool Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes, so the loop goes on with the remainder. False can
    // therefore mean that some bytes were already sent.
    const long sent = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                           : sendWithoutSignal(socket_, bytes);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string Connection::receive() {
  // Bytes left over by readUntil() or readReply() are handed out before the socket is read again,
  // which keeps them in order.
  if (pending_.empty()) readMore();
  return std::exchange(pending_, {});
}

bool Connection::readMore() {
  if (socket_ < 0) return false;
  char buffer[16384];
  const long got =
      ssl_ ? SSL_read(ssl_, buffer, sizeof buffer) : ::recv(socket_, buffer, sizeof buffer, 0);
  // An orderly close, an error and an expired time limit all end here, and callers cannot tell
  // them apart.
  if (got <= 0) return false;
  pending_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

std::string Connection::readToEnd() {
  while (readMore()) {
  }
  return std::exchange(pending_, {});
}

std::string Connection::readUntil(std::string_view wanted) {
  std::size_t found;
  // Searches all of pending_ after each read, so a match split across two reads is found. With
  // "ab\r\ncd" and "\r\n" wanted, "ab\r\n" is returned and "cd" stays.
  while ((found = pending_.find(wanted)) == std::string::npos && readMore()) {
  }
  if (found == std::string::npos) return std::exchange(pending_, {});
  std::string text = pending_.substr(0, found + wanted.size());
  pending_.erase(0, text.size());
  return text;
}

void Connection::awaitClose() {
  while (!receive().empty()) {
  }
}

std::optional<Reply> Connection::readReply() {
  std::size_t headEnd;
  while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!readMore()) return std::nullopt;
  }
  Reply reply;
  // Keeps the CRLF of the last line and leaves out the blank line; the erase below removes all
  // four bytes.
  reply.head = pending_.substr(0, headEnd + 2);
  reply.status = statusOf(std::string_view(reply.head).substr(0, reply.head.find("\r\n")));
  // Returns before the erase, so the bytes that were not a reply can still be read with receive().
  if (reply.status == 0) return std::nullopt;
  pending_.erase(0, headEnd + 4);
  const bool bodiless = reply.status < 200 || reply.status == 204 || reply.status == 304;
  const auto length = reply.header("Content-Length");
  // Must come before the length is used: a 304 may carry "Content-Length: 120" with no body after
  // it, and waiting for one would block. A 1xx is returned as a reply of its own, so the final
  // reply takes another call.
  if (bodiless) return reply;
  if (!length) {
    reply.body = readToEnd();
    return reply;
  }
  std::size_t size = 0;
  const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), size);
  // The whole value has to be a number; "12x" and an empty value both end without a reply.
  if (error != std::errc() || end != length->data() + length->size()) return std::nullopt;
  while (pending_.size() < size) {
    if (!readMore()) return std::nullopt;
  }
  reply.body = pending_.substr(0, size);
  pending_.erase(0, size);
  return reply;
}

void Connection::reset() {
  // Lingering switched on with a time of zero makes close() drop unsent data and send a reset.
  linger abort{1, 0};
  ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close();
}

void Connection::close() {
  // SSL_free() leaves the descriptor open, because SSL_set_fd() does not hand over its ownership,
  // so the socket is closed separately. Clearing both members makes a second call, such as the
  // destructor's after a script closed the connection, do nothing.
  if (ssl_ != nullptr) SSL_free(ssl_);
  ssl_ = nullptr;
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

}  // namespace test_support
