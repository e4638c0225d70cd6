#include "cmd/cli/config_store.h"

#include <utility>

#include "pkg/files/files.h"
#include "pkg/files/open_files.h"
#include "pkg/files/paths.h"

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

std::string unwrittenBecause(std::string_view reason) {
  return std::string(kSaveFailed) + ": " + std::string(reason);
}

// Nothing can be written beside the file either: the run goes on with the change held in
// memory only, unless the change must reach the file.
Result<void> keepInMemory(Context& context, ConfigFile& config, const CheckedConfigChange& change,
                          UnwrittenFile unwritten, std::string_view reason) {
  if (unwritten == UnwrittenFile::kFails) return std::unexpected(unwrittenBecause(reason));
  ConfigFile changed = config;
  if (auto applied = change(changed); !applied) return applied;
  config = std::move(changed);
  context.out << kSaveFailed << '\n';
  return {};
}

// Applies change to the file as it is now, under the lock, and writes it back.
Result<void> applyToFile(Context& context, ConfigFile& config, const std::string& target,
                         const CheckedConfigChange& change, UnwrittenFile unwritten) {
  auto current = readConfigFile(target);
  if (!current) return std::unexpected(current.error());
  if (auto applied = change(*current); !applied) return applied;
  auto written = files::ReplaceAtomically(target, configText(*current), 0600);
  if (!written && unwritten == UnwrittenFile::kFails) {
    return std::unexpected(unwrittenBecause(written.error().Message()));
  }
  config = std::move(*current);
  if (!written) context.out << kSaveFailed << '\n';
  return {};
}

}  // namespace

Result<ConfigFile> getConfig(const std::string& path) {
  auto target = files::ResolveLinks(path);
  if (!target) return failureOf(target.error());
  return readConfigFile(*target);
}

Result<void> saveConfigFile(Context& context, ConfigFile& config, const std::string& path,
                            const ConfigChange& change) {
  return saveCheckedConfigChange(context, config, path,
                                 [&change](ConfigFile& file) -> Result<void> {
                                   change(file);
                                   return {};
                                 });
}

Result<void> saveCheckedConfigChange(Context& context, ConfigFile& config, const std::string& path,
                                     const CheckedConfigChange& change, UnwrittenFile unwritten) {
  auto target = files::ResolveLinks(path);
  if (!target) return failureOf(target.error());
  const std::string lockPath = *target + ".lock";
  auto lock = files::LockFile::Open(lockPath);
  if (!lock) return keepInMemory(context, config, change, unwritten, lock.error().Message());
  if (!lock->lockWithin(kConfigLockWait)) {
    return std::unexpected(unwrittenBecause(lockPath + " is still held by another run after " +
                                            std::to_string(kConfigLockWait.count()) + " seconds"));
  }
  return applyToFile(context, config, *target, change, unwritten);
}

}  // namespace cmd::client
