/* The floor for one whoami request over HTTPS: connect, TLS handshake with the server's
 * certificate verified, the same POST, the reply read to its end; nothing else. OpenSSL is set up
 * as it sets itself up (its configuration file read, no group or cipher list of our own), and
 * the trust is the one file SSL_CERT_FILE names, loaded whole. Usage: whoami_tls_floor PORT TOKEN
 * (to 127.0.0.1); prints the reply body. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int fail(const char* step) {
  fprintf(stderr, "whoami_tls_floor: %s failed\n", step);
  ERR_print_errors_fp(stderr);
  return 1;
}

static int connectLoopback(const char* port) {
  const int socket_ = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((uint16_t)atoi(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket_, (struct sockaddr*)&address, sizeof address) != 0) return -1;
  return socket_;
}

static SSL_CTX* clientContext(void) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  const char* trust = getenv("SSL_CERT_FILE");
  if (context == NULL || trust == NULL) return NULL;
  if (SSL_CTX_load_verify_locations(context, trust, NULL) != 1) return NULL;
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, NULL);
  return context;
}

/* The reply, read until the server closes; its body printed. */
static int printBody(SSL* tls) {
  static char reply[1 << 16];
  size_t size = 0;
  for (;;) {
    size_t got = 0;
    if (size == sizeof reply) return 1;
    if (SSL_read_ex(tls, reply + size, sizeof reply - size, &got) != 1) break;
    size += got;
  }
  const char* start = NULL;
  for (size_t i = 0; i + 4 <= size && start == NULL; ++i) {
    if (memcmp(reply + i, "\r\n\r\n", 4) == 0) start = reply + i + 4;
  }
  if (start == NULL) return 1;
  fwrite(start, 1, (size_t)(reply + size - start), stdout);
  fputc('\n', stdout);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  static const char body[] = "{\"version\":\"1.0\",\"args\":[\"whoami\"]}";
  char request[4096];
  const int length = snprintf(request, sizeof request,
                              "POST /api/v1/cli HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n"
                              "User-Agent: floor\r\nContent-Type: application/json\r\n"
                              "Authorization: Bearer %s\r\nContent-Length: %zu\r\n"
                              "Connection: close\r\n\r\n%s",
                              argv[1], argv[2], sizeof body - 1, body);
  if (length < 0 || (size_t)length >= sizeof request) return 2;
  SSL_CTX* context = clientContext();
  if (context == NULL) return fail("setting up TLS");
  const int socket_ = connectLoopback(argv[1]);
  if (socket_ < 0) return fail("connect");
  SSL* tls = SSL_new(context);
  if (tls == NULL || SSL_set_fd(tls, socket_) != 1) return fail("SSL_new");
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), "127.0.0.1");
  if (SSL_connect(tls) != 1) return fail("handshake");
  size_t written = 0;
  if (SSL_write_ex(tls, request, (size_t)length, &written) != 1) return fail("write");
  const int status = printBody(tls);
  SSL_free(tls);
  close(socket_);
  SSL_CTX_free(context);
  return status;
}
