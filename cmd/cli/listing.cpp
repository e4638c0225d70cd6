/*
 * Formats the configuration for display: the listing masks each token before printing it, while
 * the request line carries its token in full.
 */
#include "cmd/cli/listing.h"

namespace cmd::client {

std::string maskToken(const std::string& token) {
  constexpr size_t kShown = 4;
  // Also keeps the subtraction below from wrapping on short tokens: "abc" becomes "***", while
  // "abcdef" becomes "**cdef".
  if (token.size() <= kShown) return std::string(token.size(), '*');
  return std::string(token.size() - kShown, '*') + token.substr(token.size() - kShown);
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
