#include "cmd/cli/config_store.h"

#include <utility>

#include "cmd/cli/platform.h"
#include "pkg/files/files.h"

namespace cmd::client {

namespace {

constexpr const char* kSaveFailed = "Can't write current config to config file";

// The file's configuration; no file is an empty one.
Result<ConfigFile> readConfigFile(const std::string& path) {
  auto text = files::ReadAll(path);
  if (text) return parseConfig(*text);
  if (text.error().CodeAs<files::Code>() == files::Code::kNotFound) return ConfigFile{};
  return std::unexpected(text.error().Message());
}

// Nothing can be written beside the file either: the run goes on with the change held in
// memory only.
void keepInMemory(Context& context, ConfigFile& config, const ConfigChange& change) {
  change(config);
  context.out << kSaveFailed << '\n';
}

// Applies change to the file as it is now, under the lock, and writes it back.
Result<void> applyToFile(Context& context, ConfigFile& config, const std::string& target,
                         const ConfigChange& change) {
  auto current = readConfigFile(target);
  if (!current) return std::unexpected(current.error());
  change(*current);
  config = std::move(*current);
  if (!files::ReplaceAtomically(target, configText(config), 0600)) {
    context.out << kSaveFailed << '\n';
  }
  return {};
}

}  // namespace

Result<ConfigFile> getConfig(const std::string& path) {
  auto target = platform::resolveLinks(path);
  if (!target) return std::unexpected(target.error());
  return readConfigFile(*target);
}

Result<void> saveConfigFile(Context& context, ConfigFile& config, const std::string& path,
                            const ConfigChange& change) {
  auto target = platform::resolveLinks(path);
  if (!target) return std::unexpected(target.error());
  const std::string lockPath = *target + ".lock";
  auto lock = platform::LockFile::open(lockPath);
  if (!lock) {
    keepInMemory(context, config, change);
    return {};
  }
  if (!lock->lockWithin(kConfigLockWait)) {
    return std::unexpected(std::string(kSaveFailed) + ": " + lockPath +
                           " is still held by another run after " +
                           std::to_string(kConfigLockWait.count()) + " seconds");
  }
  return applyToFile(context, config, *target, change);
}

}  // namespace cmd::client
