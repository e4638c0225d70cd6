// The configuration file (~/.korvantarc): its record and exact written form, reading it, the
// locked saves that apply one run's change to the file as it is then, and settling the endpoint
// and token of a run.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "cmd/cli/context.h"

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

  bool operator==(const ConfigFile&) const = default;
};

inline constexpr const char* kConfigFileName = ".korvantarc";

// Loads the configuration at path. A path with no file gives an empty configuration; a file
// that cannot be read or parsed, or a path that cannot be resolved, prints one line and gives
// std::nullopt.
std::optional<ConfigFile> getConfig(Context& context, const std::string& path);

// The file's exact written form: one-blank indentation, keys in byte order, one trailing newline.
std::string configText(const ConfigFile& config);

// Parses a file's text: one JSON object (or null) with nothing but white space after it. The
// error is the one line to print.
std::expected<ConfigFile, std::string> parseConfig(std::string_view text);

// What one run changes in the configuration. Saves apply it to the file as it is when saved, so
// that runs at the same time keep each other's changes.
using ConfigChange = std::function<void(ConfigFile&)>;

// How long a save waits for another run's save to finish.
inline constexpr std::chrono::seconds kConfigLockWait{10};

// Saves one change: takes an exclusive lock on "<file>.lock" beside the file (beside the target
// when path is a symbolic link, which is kept), reads the file again, applies change, replaces the
// file atomically with mode 0600 and unlocks; config becomes what was written. Returns false after
// printing one line when the command must end with nothing written: the lock was not had within
// kConfigLockWait, or the file can no longer be read or parsed. A write that fails prints
// "Can't write current config to config file" and returns true: the run goes on with the change
// applied in memory.
bool saveConfigFile(Context& context, ConfigFile& config, const std::string& path,
                    const ConfigChange& change);

// Settles the endpoint of the run from the flag, KORVANTA_ENDPOINT and the default, recording
// it in the file when it is new. Prints one line and gives std::nullopt when none is known.
std::optional<std::string> getEndPoint(Context& context, const std::string& endpointFlag,
                                       ConfigFile& config, const std::string& path);

// Settles the token of the run from the flag (which is then stored), KORVANTA_TOKEN and the
// file; may be empty. std::nullopt when storing the flag's token ended the command.
std::optional<std::string> getToken(Context& context, const std::string& tokenFlag,
                                    const std::string& endpoint, ConfigFile& config,
                                    const std::string& path);

// Stores a token with the current local time for an endpoint and saves the file; false when the
// save ended the command.
bool updateToken(Context& context, const std::string& token, const std::string& endpoint,
                 ConfigFile& config, const std::string& path);

// `config use URL`: makes a stored endpoint the default. A URL not in the file prints one line
// and gives false, with nothing written.
bool useEndpoint(Context& context, ConfigFile& config, const std::string& path,
                 const std::string& url);

// `config remove URL`: forgets a stored endpoint and its token; when it was the default, no
// default is left. Only the file changes: the token stays valid at the service.
bool removeEndpoint(Context& context, ConfigFile& config, const std::string& path,
                    const std::string& url);

// "YYYY-MM-DD hh:mm:ss" in the local time zone.
std::string formatLocalTime(std::chrono::system_clock::time_point time);

}  // namespace cmd::client
