// The stand-in service past the HTTP layer: its command line, its state file and the login,
// help and command requests as the server hands them over. The input is parts split at NUL
// bytes: the arguments (one a line), the state file's text, then one request a part, whose first
// byte modulo 5 says what it is (a login with a fresh paste token, a login with the part as bearer,
// a help request, a command with the issued token or with no token) and whose rest is its body.
// Checked: the options read back from the arguments they print as; a state file that exists
// always loads; every reply reads with the client's own decoders, has a status the service
// gives, and errors and questions of one line of valid UTF-8; a token issued once is still honoured
// by a service that loads the state afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/devservice/service.h"
#include "fuzz/one_line.h"
#include "fuzz/parts.h"
#include "pkg/cli/base64url.h"
#include "pkg/cli/records.h"

namespace {

namespace devservice = cmd::devservice;

const std::string& stateFolder() {
  static const std::string path = newFolder("fuzz-devservice-state");
  return path;
}

std::vector<std::string> argumentsOf(const devservice::Options& options) {
  const bool bracketed = options.host.find(':') != std::string::npos;
  std::vector<std::string> args = {
      "--listen",
      (bracketed ? "[" + options.host + "]" : options.host) + ":" + std::to_string(options.port)};
  const std::pair<const char*, const std::string*> strings[] = {
      {"--tls-cert", &options.tlsCert},
      {"--tls-key", &options.tlsKey},
      {"--latest-version", &options.latestVersion},
      {"--state", &options.stateDirectory}};
  for (const auto& [flag, value] : strings) {
    if (!value->empty()) args.insert(args.end(), {flag, *value});
  }
  if (options.help) args.emplace_back("--help");
  return args;
}

bool sameOptions(const devservice::Options& a, const devservice::Options& b) {
  return a.host == b.host && a.port == b.port && a.tlsCert == b.tlsCert && a.tlsKey == b.tlsKey &&
         a.latestVersion == b.latestVersion && a.stateDirectory == b.stateDirectory &&
         a.help == b.help;
}

// The options, read from the arguments; what they print as reads back the same.
devservice::Options optionsOf(std::string_view text) {
  std::vector<std::string> args;
  if (!text.empty()) {
    for (const std::string_view arg : partsOf(text, '\n', 24)) args.emplace_back(arg);
  }
  const auto options = devservice::parseOptions(args);
  if (!options) {
    if (!isOneSafeLine(options.error())) std::abort();
    return {};
  }
  const auto again = devservice::parseOptions(argumentsOf(*options));
  if (!again || !sameOptions(*again, *options)) std::abort();
  return *options;
}

void checkError(const std::optional<cli::CliError>& error, int status) {
  if (error.has_value() != (status >= 400) || (error && !isOneSafeLine(error->Message))) {
    std::abort();
  }
}

// A login reply; the token it issues, if any.
std::string checkLogin(const devservice::Reply& reply) {
  static const std::set<int> kStatuses = {201, 401, 500};
  const auto decoded = cli::DecodeLoginReply(reply.body);
  if (!kStatuses.contains(reply.status) || !decoded) std::abort();
  checkError(decoded->Error, reply.status);
  if ((reply.status == 201) != !decoded->Token.empty()) std::abort();
  return decoded->Token;
}

void checkReply(const devservice::Reply& reply) {
  static const std::set<int> kStatuses = {200, 400, 401};
  const auto decoded = cli::DecodeResponse(reply.body);
  if (!kStatuses.contains(reply.status) || !decoded) std::abort();
  checkError(decoded->Error, reply.status);
  if (!cli::DecodeBase64URL(decoded->Output)) std::abort();
  for (const auto& [key, question] : decoded->Prompts) {
    if (!isOneSafeLine(question)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = partsOf({reinterpret_cast<const char*>(data), size}, '\0', 24);
  devservice::Options options = optionsOf(parts[0]);
  // The state goes to a folder of this process's own, whatever the arguments named.
  options.stateDirectory = stateFolder();
  {
    std::ofstream file(stateFolder() + "/tokens", std::ios::binary | std::ios::trunc);
    if (parts.size() > 1)
      file.write(parts[1].data(), static_cast<std::streamsize>(parts[1].size()));
  }
  devservice::Service service(options);
  if (!service.loadState()) std::abort();

  std::string issued;
  for (std::size_t i = 2; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    const std::string body(parts[i].substr(1));
    switch (parts[i][0] % 5) {
      case 0: {
        const std::string token = checkLogin(service.login(service.newPasteToken()));
        if (token.empty()) std::abort();
        issued = token;
        break;
      }
      case 1:
        checkLogin(service.login(body));
        break;
      case 2:
        checkReply(service.help(body));
        break;
      case 3:
        checkReply(service.command(issued, body));
        break;
      default:
        checkReply(service.command("", body));
        break;
    }
  }
  if (!issued.empty()) {
    devservice::Service restarted(options);
    if (!restarted.loadState()) std::abort();
    const std::string whoami = cli::EncodeRequest({cli::kRequestVersion, {"whoami"}, {}});
    if (restarted.command(issued, whoami).status != 200) std::abort();
  }
  return 0;
}
