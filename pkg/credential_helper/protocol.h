// The texts of the credential-helper protocol that a helper reads and prints: the credentials
// object of `store` and `get` ({"ServerURL": URL, "Username": NAME, "Secret": TOKEN}) and the
// listing of `list` ({URL: NAME, ...}). What a helper prints is outside input; the readers
// take any text and give nothing for one that is not the object they read.
//
//   auto credentials = credential_helper::DecodeCredentials(reply);
//   if (!credentials) ...   // not the credentials object
//
// The functions are pure and safe on any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace credential_helper {

// One entry of the keychain, with the protocol's field names.
struct Credentials {
  std::string ServerURL;
  std::string Username;
  std::string Secret;

  bool operator==(const Credentials&) const = default;
};

// The object `store` reads. The texts must be valid UTF-8 (the caller checks them).
[[nodiscard]] std::string EncodeCredentials(const Credentials& credentials);

// The credentials object of a `get` reply; a missing or null Username reads as empty, as the
// protocol's own clients read it. std::nullopt for any other text.
[[nodiscard]] std::optional<Credentials> DecodeCredentials(std::string_view output);

// The entries of a `list` reply, URL to user name; std::nullopt for any other text.
[[nodiscard]] std::optional<std::map<std::string, std::string>> DecodeEntries(
    std::string_view output);

}  // namespace credential_helper
