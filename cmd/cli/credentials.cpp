#include "cmd/cli/credentials.h"

#include "cmd/cli/config_store.h"
#include "cmd/cli/platform.h"
#include "pkg/text/text.h"

namespace cmd::client {

namespace {

constexpr const char* kNoEndpoint =
    "No config found. To setup an endpoint use: 'korvanta configure'";

// The endpoint from the flag (the default when there is none yet), KORVANTA_ENDPOINT or the
// file's default, in that order.
Result<std::string> chosenEndpoint(Context& context, const std::string& endpointFlag,
                                   ConfigFile& config, const std::string& path) {
  if (!endpointFlag.empty()) {
    if (!config.DefaultEndpoint.empty()) return endpointFlag;
    auto becomeDefault = [&endpointFlag](ConfigFile& file) {
      if (file.DefaultEndpoint.empty()) file.DefaultEndpoint = endpointFlag;
    };
    if (auto saved = saveConfigFile(context, config, path, becomeDefault); !saved) {
      return std::unexpected(saved.error());
    }
    return endpointFlag;
  }
  if (auto fromEnvironment = context.getEnv("KORVANTA_ENDPOINT")) return *fromEnvironment;
  if (!config.DefaultEndpoint.empty()) return config.DefaultEndpoint;
  return std::unexpected(kNoEndpoint);
}

// Adds an empty entry for an endpoint the file does not hold yet (or holds as null).
Result<void> recordEndpoint(Context& context, const std::string& endpoint, ConfigFile& config,
                            const std::string& path) {
  auto entry = config.Endpoints.find(endpoint);
  if (entry != config.Endpoints.end() && entry->second) return {};
  auto record = [&endpoint](ConfigFile& file) {
    auto& stored = file.Endpoints[endpoint];
    if (!stored) stored.emplace();
  };
  return saveConfigFile(context, config, path, record);
}

// The line for a URL that is not in the file, suggesting the stored form that differs from it
// only by a trailing "/".
std::string notStored(const ConfigFile& config, const std::string& url) {
  std::string line = "Endpoint " + text::Quoted(url) + " is not in the config file";
  const std::string other = url.ends_with('/') ? url.substr(0, url.size() - 1) : url + "/";
  if (!url.empty() && config.Endpoints.contains(other)) {
    line += "; did you mean " + text::Quoted(other) + "?";
  }
  return line;
}

}  // namespace

Result<std::string> getEndPoint(Context& context, const std::string& endpointFlag,
                                ConfigFile& config, const std::string& path) {
  auto endpoint = chosenEndpoint(context, endpointFlag, config, path);
  if (!endpoint) return endpoint;
  if (auto recorded = recordEndpoint(context, *endpoint, config, path); !recorded) {
    return std::unexpected(recorded.error());
  }
  return endpoint;
}

Result<std::string> getToken(Context& context, const std::string& tokenFlag,
                             const std::string& endpoint, ConfigFile& config,
                             const std::string& path) {
  if (!tokenFlag.empty()) {
    if (auto stored = updateToken(context, tokenFlag, endpoint, config, path); !stored) {
      return std::unexpected(stored.error());
    }
    return tokenFlag;
  }
  if (auto fromEnvironment = context.getEnv("KORVANTA_TOKEN")) return *fromEnvironment;
  return storedToken(config, endpoint);
}

std::string storedToken(const ConfigFile& config, const std::string& endpoint) {
  auto entry = config.Endpoints.find(endpoint);
  if (entry != config.Endpoints.end() && entry->second) return entry->second->Token;
  return "";
}

Result<void> updateToken(Context& context, const std::string& token, const std::string& endpoint,
                         ConfigFile& config, const std::string& path) {
  const Endpoint stored{token, formatLocalTime(context.now())};
  return saveConfigFile(context, config, path,
                        [&](ConfigFile& file) { file.Endpoints[endpoint] = stored; });
}

Result<void> useEndpoint(Context& context, ConfigFile& config, const std::string& path,
                         const std::string& url) {
  if (!config.Endpoints.contains(url)) return std::unexpected(notStored(config, url));
  auto makeDefault = [&url](ConfigFile& file) {
    if (file.Endpoints.contains(url)) file.DefaultEndpoint = url;
  };
  if (auto saved = saveConfigFile(context, config, path, makeDefault); !saved) return saved;
  // Another run may have removed it meanwhile.
  if (config.DefaultEndpoint != url) return std::unexpected(notStored(config, url));
  return {};
}

Result<Removal> removeEndpoint(Context& context, ConfigFile& config, const std::string& path,
                               const std::string& url) {
  if (!config.Endpoints.contains(url)) return std::unexpected(notStored(config, url));
  Removal removal;
  auto forget = [&](ConfigFile& file) {
    removal.wasDefault = file.DefaultEndpoint == url;
    file.Endpoints.erase(url);
    if (removal.wasDefault) file.DefaultEndpoint.clear();
  };
  if (auto saved = saveConfigFile(context, config, path, forget); !saved) {
    return std::unexpected(saved.error());
  }
  return removal;
}

std::string formatLocalTime(std::chrono::system_clock::time_point time) {
  const std::tm local = platform::localTime(time);
  char text[64];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, length);
}

}  // namespace cmd::client
