// The configuration file's record (~/.korvantarc) and its exact text form. Reading, locking and
// saving the file is config_store.h's; settling the endpoint and token of a run from it is
// credentials.h's.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/cli/result.h"

namespace cmd::client {

// One endpoint's stored credentials.
struct Endpoint {
  std::string Token;
  // Local time of the last token store, "YYYY-MM-DD hh:mm:ss"; empty until a token is stored.
  std::string Modified;

  bool operator==(const Endpoint&) const = default;
};

// The whole configuration file. An entry held as null in the file is std::nullopt here, so
// that it is written back as it was read unless this run replaces it.
struct ConfigFile {
  std::string DefaultEndpoint;
  std::map<std::string, std::optional<Endpoint>> Endpoints;
  // The credential helper that keeps the tokens (credentials.h); empty when the file keeps them.
  // Last in the record, so that {default, endpoints} still makes one without a helper; the
  // file names it first, as its keys go in byte order.
  std::string CredentialHelper{};

  bool operator==(const ConfigFile&) const = default;
};

inline constexpr const char* kConfigFileName = ".korvantarc";

// The file's exact written form: one-blank indentation, keys in byte order, one trailing newline.
// "credentialHelper" is written only when one is set, so a file without one reads as before.
std::string configText(const ConfigFile& config);

// Parses a file's text: one JSON object (or null) with nothing but white space after it. The
// error is one line.
Attempt<ConfigFile> parseConfig(std::string_view text);

}  // namespace cmd::client
