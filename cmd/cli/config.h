#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "cmd/cli/context.h"

namespace cmd::cli {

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

  bool operator==(const ConfigFile&) const = default;
};

inline constexpr const char* kConfigFileName = ".korvantarc";

// Loads the configuration at path. A path with no file gives an empty configuration; a file
// that cannot be read or parsed prints one line and gives std::nullopt.
std::optional<ConfigFile> getConfig(Context& context, const std::string& path);

// The file's exact written form: one-blank indentation, keys in byte order, one trailing newline.
std::string configText(const ConfigFile& config);

// Parses a file's text; the error is the one line to print.
std::expected<ConfigFile, std::string> parseConfig(std::string_view text);

// Replaces the file atomically with mode 0600 (a symbolic link at path is kept and its target
// replaced). A failure prints one line; the run goes on with the in-memory record.
void saveConfigFile(Context& context, const ConfigFile& config, const std::string& path);

// Settles the endpoint of the run from the flag, KORVANTA_ENDPOINT and the default, recording
// it in the file when it is new. Prints one line and gives std::nullopt when none is known.
std::optional<std::string> getEndPoint(Context& context, const std::string& endpointFlag,
                                       ConfigFile& config, const std::string& path);

// Settles the token of the run from the flag (which is then stored), KORVANTA_TOKEN and the
// file; may be empty.
std::string getToken(Context& context, const std::string& tokenFlag, const std::string& endpoint,
                     ConfigFile& config, const std::string& path);

// Stores a token with the current local time for an endpoint and saves the file.
void updateToken(Context& context, const std::string& token, const std::string& endpoint,
                 ConfigFile& config, const std::string& path);

// "YYYY-MM-DD hh:mm:ss" in the local time zone.
std::string formatLocalTime(std::chrono::system_clock::time_point time);

}  // namespace cmd::cli
