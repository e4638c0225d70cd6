#include "cmd/cli/listing.h"

#include <string_view>

#include "pkg/text/text.h"

namespace cmd::client {

// The last four characters as they are, each one before them as "*". Characters, not bytes, so
// that a token of other letters than ASCII's is never cut inside one.
std::string maskToken(const std::string& token) {
  constexpr size_t kShown = 4;
  std::vector<size_t> starts;  // where each character begins
  for (size_t at = 0; at < token.size();
       at += text::DecodeRune(std::string_view(token).substr(at)).size) {
    starts.push_back(at);
  }
  if (starts.size() <= kShown) return std::string(starts.size(), '*');
  return std::string(starts.size() - kShown, '*') + token.substr(starts[starts.size() - kShown]);
}

void listConfig(std::ostream& out, const ConfigFile& config) {
  out << "Default endpoint: " << config.DefaultEndpoint << "\nConfigured endpoints:\n";
  for (const auto& [url, endpoint] : config.Endpoints) {
    Endpoint shown = endpoint.value_or(Endpoint{});
    out << "Endpoint: [ " << url << " ]\nToken: " << maskToken(shown.Token)
        << " \nModified: " << shown.Modified << " \n";
  }
}

std::string curlLine(const std::string& token, const std::string& endpoint,
                     const std::vector<std::string>& commands) {
  std::string line = "curl -H 'Authorization: Bearer " + token + "' " + endpoint;
  // Index 0 is skipped, and no blank precedes the first argument, so {"curl", "/a", "-v"} appends
  // "/a -v" to the endpoint.
  for (size_t i = 1; i < commands.size(); ++i) {
    if (i > 1) line += ' ';
    line += commands[i];
  }
  return line + '\n';
}

}  // namespace cmd::client
