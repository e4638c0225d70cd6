// Tokens kept in the system's keychain through a credential helper: a small program that the
// user names and that speaks the credential-helper protocol (docker-credential-secretservice
// and docker-credential-pass on Linux, docker-credential-osxkeychain on macOS,
// docker-credential-wincred on Windows). The client never links a keychain library; it runs
// the helper once per operation:
//
//   store   reads {"ServerURL": URL, "Username": NAME, "Secret": TOKEN} on standard input
//   get     reads URL on standard input and prints that same object; a missing entry exits
//           non-zero printing "credentials not found in native keychain"
//   erase   reads URL on standard input
//   list    prints {URL: NAME, ...}
//
//   credential_helper::CredentialHelper helper(program, process::CurrentEnvironment());
//   auto token = helper.Get(endpoint);
//   if (!token) return errors::Failure(token.error());            // one line
//   if (!*token) ...                                              // nothing kept for endpoint
//
// The token passes only through the helper's standard input and output: the arguments are the
// operation's word alone and the environment is the run's, less KORVANTA_TOKEN. No shell is
// involved. What the helper prints is read up to kCredentialHelperOutputLimit, and a helper
// that has not finished within the timeout is killed. Every error is one line of valid UTF-8
// that names the helper and quotes what it said, escaped (text::Quoted); what a successful
// `get` printed is never quoted, since it may hold the token.
//
// A CredentialHelper holds no state between operations; each call blocks until the helper has
// ended. Calls on one value from several threads at once are safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/credential_helper/protocol.h"
#include "pkg/errors/errors.h"
#include "pkg/process/process.h"

namespace credential_helper {

// How long one operation of a helper may take before it is ended and fails.
inline constexpr std::chrono::seconds kCredentialHelperTimeout{30};
// The most a helper may print on standard output for one operation.
inline constexpr std::size_t kCredentialHelperOutputLimit = 64 * 1024;
// The user name the client stores its tokens under.
inline constexpr std::string_view kCredentialHelperUsername = "korvanta";
// What a helper prints when it keeps nothing for a URL.
inline constexpr std::string_view kCredentialsNotFound = "credentials not found in native keychain";

class CredentialHelper {
 public:
  // program: a name looked up on environment's PATH (absolute folders only), or a path.
  // environment: the run's environment as NAME=value entries.
  CredentialHelper(std::string program, std::vector<std::string> environment,
                   std::chrono::milliseconds timeout = kCredentialHelperTimeout);

  // Keeps credentials.Secret for credentials.ServerURL, replacing what was kept for it.
  [[nodiscard]] errors::Result<void> Store(const Credentials& credentials) const;

  // What is kept for serverURL; std::nullopt when nothing is. A reply with an empty Secret
  // counts as nothing kept (docker-credential-pass 0.6 answers so for a missing entry). A reply
  // for another URL, or one that is not the credentials object, is an error.
  [[nodiscard]] errors::Result<std::optional<Credentials>> Get(std::string_view serverURL) const;

  // Removes what is kept for serverURL. A helper that says it keeps nothing for it succeeds:
  // afterwards nothing is kept, as asked.
  [[nodiscard]] errors::Result<void> Erase(std::string_view serverURL) const;

  // Every URL the helper keeps credentials for, with its user name. The helper's keychain may
  // hold other programs' entries too.
  [[nodiscard]] errors::Result<std::map<std::string, std::string>> List() const;

 private:
  errors::Result<process::Outcome> run(std::string_view operation, std::string input) const;
  std::string failed(std::string_view what) const;
  std::string failedWith(std::string_view what, const process::Outcome& reply) const;

  std::string program_;
  std::vector<std::string> environment_;
  std::chrono::milliseconds timeout_;
};

}  // namespace credential_helper
