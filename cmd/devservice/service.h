// The stand-in service's state and replies: its command-line options, the one-time paste tokens
// and issued login tokens, and the replies to the client's login, help and command requests.
// main reads the options, loads the state and hands the Service to the HTTP server:
//
//   auto options = cmd::devservice::parseOptions(args);
//   cmd::devservice::Service service(*options);
//   Reply reply = service.command(bearer, body);
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "pkg/cli/records.h"

namespace cmd::devservice {

struct Options {
  std::string host = "127.0.0.1";
  int port = 8484;
  std::string tlsCert;
  std::string tlsKey;
  std::string latestVersion;   // replies carry an upgrade notice when set
  std::string stateDirectory;  // issued tokens are kept there when set
  bool help = false;           // print the usage and stop
};

// Parses the command line (without the program name); the error is one line of usage help.
std::expected<Options, std::string> parseOptions(std::span<const std::string> args);

// A reply of the service: status and JSON body.
struct Reply {
  int status = 200;
  std::string body;
};

// The service's side of the command exchange and login, with its state. Thread-safe: the HTTP
// server runs the handlers of different connections on several threads at once.
class Service {
 public:
  explicit Service(Options options);

  // Loads the issued tokens kept in the state directory (none when it holds no file yet); a
  // one-line message when it cannot.
  std::expected<void, std::string> loadState();

  // A fresh one-time paste token, valid until used.
  std::string newPasteToken();
  // The page showing a fresh paste token.
  std::string workspacePage();

  Reply login(const std::string& bearer);
  Reply help(const std::string& body);
  Reply command(const std::string& bearer, const std::string& body);

 private:
  struct Registry {
    std::string kind;
  };

  Reply run(const ::cli::CliRequest& request);
  Reply createRegistry(const ::cli::CliRequest& request);
  Reply listRegistries();
  Reply withUpgrade(::cli::CliResponse response, int status = 200);
  std::expected<void, std::string> saveTokens();

  Options options_;
  std::mutex mutex_;
  std::deque<std::string> pasteTokens_;      // outstanding, oldest first
  std::set<std::string> issuedTokenHashes_;  // SHA-256 of each issued token, in hex
  std::map<std::string, Registry> registries_;
};

}  // namespace cmd::devservice
