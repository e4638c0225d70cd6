// A server for the large-reply figure (run.sh): answers every POST on 127.0.0.1 with a reply
// whose output is MIB mebibytes of data, base64url-encoded as the service sends it (about 4/3
// of that on the wire). Usage: whoami_large_reply MIB; prints its port, serves until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pkg/cli/base64url.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string data(static_cast<std::size_t>(std::atoi(argv[1])) << 20, '\0');
  for (std::size_t at = 0; at < data.size(); ++at) data[at] = static_cast<char>(at * 7919 >> 3);
  const std::string body = R"({"output":")" + cli::EncodeBase64URL(data) + R"("})";
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 1;
  }
  std::printf("%d %zu\n", ntohs(address.sin_port), head.size() + body.size());
  std::fflush(stdout);
  for (;;) {
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) continue;
    // The whole request (its JSON body ends in "}"), so closing does not reset the connection.
    std::string request;
    char buffer[4096];
    while (!request.ends_with('}')) {
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    for (const std::string* part : {&head, &body}) {
      for (std::size_t sent = 0; sent < part->size();) {
        const ssize_t wrote =
            ::send(connection, part->data() + sent, part->size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) break;
        sent += static_cast<std::size_t>(wrote);
      }
    }
    ::close(connection);
  }
}
