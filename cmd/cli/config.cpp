#include "cmd/cli/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "pkg/text/text.h"
#include "pkg/cli/records.h"

namespace cmd::cli {

namespace {

using nlohmann::json;

constexpr const char* kSaveFailed = "Can't write current config to config file";
constexpr const char* kNoEndpoint =
    "No config found. To setup an endpoint use: 'korvanta configure'";

std::string systemError(const char* operation, const std::string& path) {
  return std::string(operation) + " " + path + ": " + std::strerror(errno);
}

// A member's text when it is a string or null (null reads as empty, as an absent key does).
std::expected<std::string, std::string> textMember(const json& object, const char* key,
                                                   const std::string& where) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) {
    return std::unexpected("invalid config file: " + where + "\"" + key + "\" holds " +
                           it->type_name() + ", expected a string");
  }
  return it->get<std::string>();
}

// Follows symbolic links so that a save replaces the file a link points at, not the link.
std::string resolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status;
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    std::string target(PATH_MAX, '\0');
    ssize_t length = readlink(current.c_str(), target.data(), target.size());
    if (length < 0) return current;
    target.resize(static_cast<size_t>(length));
    if (target.starts_with('/')) {
      current = target;
    } else {
      size_t slash = current.rfind('/');
      current = slash == std::string::npos ? target : current.substr(0, slash + 1) + target;
    }
  }
  return current;
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Writes the text next to target and renames it over target, so a reader or a failure never
// sees a half-written file.
bool replaceFile(const std::string& target, std::string_view text) {
  size_t slash = target.rfind('/');
  std::string directory = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temporary =
      directory + (directory.ends_with('/') ? "" : "/") + "." + base + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  bool ok = writeAll(fd, text) && fchmod(fd, 0600) == 0 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temporary.c_str(), target.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

}  // namespace

std::string configText(const ConfigFile& config) {
  std::string out = "{\n \"defaultEndpoint\": ";
  out += ::cli::QuoteJSON(config.DefaultEndpoint);
  out += ",\n \"endpoints\": ";
  if (config.Endpoints.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    bool first = true;
    for (const auto& [url, endpoint] : config.Endpoints) {
      if (!first) out += ",\n";
      first = false;
      out += "  ";
      out += ::cli::QuoteJSON(url);
      out += ": ";
      if (!endpoint) {
        out += "null";
        continue;
      }
      out += "{\n   \"token\": ";
      out += ::cli::QuoteJSON(endpoint->Token);
      out += ",\n   \"modified\": ";
      out += ::cli::QuoteJSON(endpoint->Modified);
      out += "\n  }";
    }
    out += "\n }";
  }
  out += "\n}\n";
  return out;
}

std::expected<ConfigFile, std::string> parseConfig(std::string_view text) {
  json document;
  try {
    document = json::parse(text::ReplaceInvalidUtf8(text));
  } catch (const json::exception& error) {
    // The library prefixes its messages with an internal id that means nothing to a user.
    std::string message = error.what();
    if (size_t end = message.find("] ");
        message.starts_with("[json.exception") && end != std::string::npos) {
      message.erase(0, end + 2);
    }
    return std::unexpected(message);
  }

  ConfigFile config;
  if (document.is_null()) return config;
  if (!document.is_object()) {
    return std::unexpected(std::string("invalid config file: holds ") + document.type_name() +
                           ", expected an object");
  }
  auto defaultEndpoint = textMember(document, "defaultEndpoint", "");
  if (!defaultEndpoint) return std::unexpected(defaultEndpoint.error());
  config.DefaultEndpoint = std::move(*defaultEndpoint);

  auto endpoints = document.find("endpoints");
  if (endpoints == document.end() || endpoints->is_null()) return config;
  if (!endpoints->is_object()) {
    return std::unexpected(std::string("invalid config file: \"endpoints\" holds ") +
                           endpoints->type_name() + ", expected an object");
  }
  for (const auto& [url, entry] : endpoints->items()) {
    if (entry.is_null()) {
      config.Endpoints[url] = std::nullopt;
      continue;
    }
    std::string where = "endpoint \"" + url + "\": ";
    if (!entry.is_object()) {
      return std::unexpected("invalid config file: " + where + "holds " + entry.type_name() +
                             ", expected an object");
    }
    auto token = textMember(entry, "token", where);
    if (!token) return std::unexpected(token.error());
    auto modified = textMember(entry, "modified", where);
    if (!modified) return std::unexpected(modified.error());
    config.Endpoints[url] = Endpoint{std::move(*token), std::move(*modified)};
  }
  return config;
}

std::optional<ConfigFile> getConfig(Context& context, const std::string& path) {
  struct stat status;
  // No file (or no way to look at it) is a first run, not an error.
  if (stat(path.c_str(), &status) != 0) return ConfigFile{};

  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    context.out << systemError("open", path) << '\n';
    return std::nullopt;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      context.out << systemError("read", path) << '\n';
      close(fd);
      return std::nullopt;
    }
    if (count == 0) break;
    text.append(buffer, static_cast<size_t>(count));
  }
  close(fd);

  auto config = parseConfig(text);
  if (!config) {
    context.out << config.error() << '\n';
    return std::nullopt;
  }
  return std::move(*config);
}

void saveConfigFile(Context& context, const ConfigFile& config, const std::string& path) {
  if (!replaceFile(resolveLinks(path), configText(config))) context.out << kSaveFailed << '\n';
}

std::optional<std::string> getEndPoint(Context& context, const std::string& endpointFlag,
                                       ConfigFile& config, const std::string& path) {
  std::string endpoint;
  if (!endpointFlag.empty()) {
    endpoint = endpointFlag;
    if (config.DefaultEndpoint.empty()) {
      config.DefaultEndpoint = endpoint;
      saveConfigFile(context, config, path);
    }
  } else if (auto fromEnvironment = context.getEnv("KORVANTA_ENDPOINT")) {
    endpoint = *fromEnvironment;
  } else if (!config.DefaultEndpoint.empty()) {
    endpoint = config.DefaultEndpoint;
  } else {
    context.out << kNoEndpoint << '\n';
    return std::nullopt;
  }

  auto entry = config.Endpoints.find(endpoint);
  if (entry == config.Endpoints.end() || !entry->second) {
    config.Endpoints[endpoint] = Endpoint{};
    saveConfigFile(context, config, path);
  }
  return endpoint;
}

std::string getToken(Context& context, const std::string& tokenFlag, const std::string& endpoint,
                     ConfigFile& config, const std::string& path) {
  if (!tokenFlag.empty()) {
    updateToken(context, tokenFlag, endpoint, config, path);
    return tokenFlag;
  }
  if (auto fromEnvironment = context.getEnv("KORVANTA_TOKEN")) return *fromEnvironment;
  auto entry = config.Endpoints.find(endpoint);
  if (entry != config.Endpoints.end() && entry->second) return entry->second->Token;
  return std::string();
}

void updateToken(Context& context, const std::string& token, const std::string& endpoint,
                 ConfigFile& config, const std::string& path) {
  std::string modified = formatLocalTime(context.now());
  auto& entry = config.Endpoints[endpoint];
  if (!entry) entry.emplace();
  entry->Token = token;
  entry->Modified = std::move(modified);
  saveConfigFile(context, config, path);
}

std::string formatLocalTime(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, length);
}

}  // namespace cmd::cli
