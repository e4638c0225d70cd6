// The floor for one whoami request: the same POST over a plain socket, nothing else. Usage:
// whoami_floor PORT TOKEN (to 127.0.0.1); prints the reply body.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Exits with 2 for a wrong argument count and with 1 when connecting, sending or finding the end
// of the reply's head fails.
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string body = R"({"version":"1.0","args":["whoami"]})";
  // "Connection: close" asks the server to end the connection after its reply, so the end of the
  // stream marks the end of the body and no length needs parsing.
  const std::string request =
      "POST /api/v1/cli HTTP/1.1\r\nHost: 127.0.0.1:" + std::string(argv[1]) +
      "\r\nUser-Agent: floor\r\nContent-Type: application/json\r\n"
      "Authorization: Bearer " +
      argv[2] + "\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  // Turns off the delay that TCP may put on small segments, which would otherwise count in the
  // measured floor.
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  // The request goes out in one write; a partial write counts as failure and is not continued.
  if (write(socket, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    return 1;
  }
  std::string reply;
  char buffer[4096];
  for (ssize_t got; (got = read(socket, buffer, sizeof buffer)) > 0;) reply.append(buffer, got);
  close(socket);
  // The blank line ends the head. Its four characters are skipped, so with the match at 120 the
  // body starts at 124.
  const auto start = reply.find("\r\n\r\n");
  if (start == std::string::npos) return 1;
  std::fwrite(reply.data() + start + 4, 1, reply.size() - start - 4, stdout);
  std::fputc('\n', stdout);
  return 0;
}
