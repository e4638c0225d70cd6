#include "cmd/cli/config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "pkg/cli/records.h"
#include "pkg/files/files.h"
#include "pkg/text/text.h"

namespace cmd::client {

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

// Follows symbolic links so that a save replaces the file a link points at, not the link. A
// link loop, or a link that cannot be read, is an error.
std::expected<std::string, std::string> resolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status;
    if (lstat(current.c_str(), &status) != 0) {
      if (errno == ENOENT) return current;
      return std::unexpected(systemError("resolve", path));
    }
    if (!S_ISLNK(status.st_mode)) return current;
    std::string target(PATH_MAX, '\0');
    ssize_t length = readlink(current.c_str(), target.data(), target.size());
    if (length < 0) return std::unexpected(systemError("resolve", path));
    target.resize(static_cast<size_t>(length));
    if (target.starts_with('/')) {
      current = target;
    } else {
      size_t slash = current.rfind('/');
      current = slash == std::string::npos ? target : current.substr(0, slash + 1) + target;
    }
  }
  errno = ELOOP;
  return std::unexpected(systemError("resolve", path));
}

// The file's configuration; no file is an empty one.
std::expected<ConfigFile, std::string> readConfigFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ConfigFile{};
    return std::unexpected(systemError("open", path));
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      std::string error = systemError("read", path);
      close(fd);
      return std::unexpected(error);
    }
    if (count == 0) break;
    text.append(buffer, static_cast<size_t>(count));
  }
  close(fd);
  return parseConfig(text);
}

// An exclusive advisory lock on a file of its own beside the configuration (the configuration
// itself is replaced on every save, so a lock on it would not hold), released when it goes.
class SaveLock {
 public:
  ~SaveLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  SaveLock(SaveLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;

  enum class Failure { CannotOpen, TimedOut };
  static std::expected<SaveLock, Failure> take(const std::string& lockPath) {
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(Failure::CannotOpen);
    SaveLock lock(fd);
    const auto deadline = std::chrono::steady_clock::now() + kConfigLockWait;
    auto pause = std::chrono::milliseconds(1);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) ||
          std::chrono::steady_clock::now() >= deadline) {
        return std::unexpected(Failure::TimedOut);
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return lock;
  }

 private:
  explicit SaveLock(int fd) : fd_(fd) {}
  int fd_;
};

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
  // The parser stops at a NUL byte as at the end of the input; whatever follows would be lost
  // on the next save.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected("invalid config file: a NUL byte at offset " + std::to_string(nul));
  }
  json document;
  try {
    document = json::parse(text::ReplaceInvalidUtf8(text));
  } catch (const json::exception& error) {
    return std::unexpected(text::JsonParserMessage(error.what()));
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
    std::string where = "endpoint " + text::Quoted(url) + ": ";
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
  auto target = resolveLinks(path);
  auto config = target ? readConfigFile(*target)
                       : std::expected<ConfigFile, std::string>(std::unexpect, target.error());
  if (!config) {
    context.out << config.error() << '\n';
    return std::nullopt;
  }
  return std::move(*config);
}

bool saveConfigFile(Context& context, ConfigFile& config, const std::string& path,
                    const ConfigChange& change) {
  auto target = resolveLinks(path);
  if (!target) {
    context.out << target.error() << '\n';
    return false;
  }
  auto lock = SaveLock::take(*target + ".lock");
  if (!lock) {
    if (lock.error() == SaveLock::Failure::CannotOpen) {
      // Nothing can be written beside the file either: the run goes on with the change held in
      // memory only.
      change(config);
      context.out << kSaveFailed << '\n';
      return true;
    }
    context.out << kSaveFailed << ": " << *target
                << ".lock is still held by another run after " << kConfigLockWait.count()
                << " seconds\n";
    return false;
  }
  auto current = readConfigFile(*target);
  if (!current) {
    context.out << current.error() << '\n';
    return false;
  }
  change(*current);
  config = std::move(*current);
  if (!files::ReplaceAtomically(*target, configText(config), 0600)) {
    context.out << kSaveFailed << '\n';
  }
  return true;
}

std::optional<std::string> getEndPoint(Context& context, const std::string& endpointFlag,
                                       ConfigFile& config, const std::string& path) {
  std::string endpoint;
  if (!endpointFlag.empty()) {
    endpoint = endpointFlag;
    if (config.DefaultEndpoint.empty()) {
      auto becomeDefault = [&endpoint](ConfigFile& file) {
        if (file.DefaultEndpoint.empty()) file.DefaultEndpoint = endpoint;
      };
      if (!saveConfigFile(context, config, path, becomeDefault)) return std::nullopt;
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
    auto record = [&endpoint](ConfigFile& file) {
      auto& stored = file.Endpoints[endpoint];
      if (!stored) stored.emplace();
    };
    if (!saveConfigFile(context, config, path, record)) return std::nullopt;
  }
  return endpoint;
}

std::optional<std::string> getToken(Context& context, const std::string& tokenFlag,
                                    const std::string& endpoint, ConfigFile& config,
                                    const std::string& path) {
  if (!tokenFlag.empty()) {
    if (!updateToken(context, tokenFlag, endpoint, config, path)) return std::nullopt;
    return tokenFlag;
  }
  if (auto fromEnvironment = context.getEnv("KORVANTA_TOKEN")) return *fromEnvironment;
  auto entry = config.Endpoints.find(endpoint);
  if (entry != config.Endpoints.end() && entry->second) return entry->second->Token;
  return std::string();
}

bool updateToken(Context& context, const std::string& token, const std::string& endpoint,
                 ConfigFile& config, const std::string& path) {
  const Endpoint stored{token, formatLocalTime(context.now())};
  return saveConfigFile(context, config, path,
                        [&](ConfigFile& file) { file.Endpoints[endpoint] = stored; });
}

namespace {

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

bool useEndpoint(Context& context, ConfigFile& config, const std::string& path,
                 const std::string& url) {
  if (!config.Endpoints.contains(url)) {
    context.out << notStored(config, url) << '\n';
    return false;
  }
  auto makeDefault = [&url](ConfigFile& file) {
    if (file.Endpoints.contains(url)) file.DefaultEndpoint = url;
  };
  if (!saveConfigFile(context, config, path, makeDefault)) return false;
  // Another run may have removed it meanwhile.
  if (config.DefaultEndpoint != url) {
    context.out << notStored(config, url) << '\n';
    return false;
  }
  context.out << "Default endpoint: " << url << '\n';
  return true;
}

bool removeEndpoint(Context& context, ConfigFile& config, const std::string& path,
                    const std::string& url) {
  if (!config.Endpoints.contains(url)) {
    context.out << notStored(config, url) << '\n';
    return false;
  }
  bool wasDefault = false;
  auto forget = [&](ConfigFile& file) {
    wasDefault = file.DefaultEndpoint == url;
    file.Endpoints.erase(url);
    if (wasDefault) file.DefaultEndpoint.clear();
  };
  if (!saveConfigFile(context, config, path, forget)) return false;
  context.out << "Removed endpoint " << url;
  if (wasDefault) context.out << "; no default endpoint is set";
  context.out << '\n';
  return true;
}

std::string formatLocalTime(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, length);
}

}  // namespace cmd::client
