/*
 * Loads the configuration and saves changes to it as one read, change and write under a lock file.
 * A change is a function run on the file as it is at that moment, not on the caller's record, so
 * what another run saved in the meantime is kept. The caller's record is replaced only once the
 * change has succeeded, and it stays as it was when an error is returned.
 */
#include "cmd/cli/config_store.h"

#include <utility>

#include "pkg/files/files.h"
#include "pkg/files/open_files.h"
#include "pkg/files/paths.h"

namespace cmd::client {

namespace {

constexpr const char* kSaveFailed = "Can't write current config to config file";

// The file's configuration; no file is an empty one.
Attempt<ConfigFile> readConfigFile(const std::string& path) {
  auto text = files::ReadAll(path);
  if (text) return parseConfig(*text);
  // Only a missing file counts as empty. Any other read error must stop here, or a save would
  // replace a file it couldn't read with little more than the change.
  if (text.error().CodeAs<files::Code>() == files::Code::kNotFound) return ConfigFile{};
  return failureOf(text.error());
}

std::string unwrittenBecause(std::string_view reason) {
  return std::string(kSaveFailed) + ": " + std::string(reason);
}

// Nothing can be written beside the file either: the run goes on with the change held in
// memory only, unless the change must reach the file.
Attempt<SaveWarnings> keepInMemory(ConfigFile& config, const CheckedConfigChange& change,
                                   UnwrittenFile unwritten, std::string_view reason) {
  if (unwritten == UnwrittenFile::kFails) return failureOf(unwrittenBecause(reason));
  // The change runs on a copy, so one that fails halfway leaves config untouched.
  ConfigFile changed = config;
  if (auto applied = change(changed); !applied) return failureOf(applied.error());
  config = std::move(changed);
  return SaveWarnings{kSaveFailed};
}

// Applies change to the file as it is now, under the lock, and writes it back.
Attempt<SaveWarnings> applyToFile(ConfigFile& config, const std::string& target,
                                  const CheckedConfigChange& change, UnwrittenFile unwritten) {
  auto current = readConfigFile(target);
  if (!current) return failureOf(current.error());
  if (auto applied = change(*current); !applied) return failureOf(applied.error());
  // The file can hold tokens, so only its owner may read or write it.
  auto written = files::ReplaceAtomically(target, configText(*current), 0600);
  if (!written && unwritten == UnwrittenFile::kFails) {
    return failureOf(unwrittenBecause(written.error().Message()));
  }
  // Reached even when the write failed but was allowed to: the run then goes on with the file's
  // content plus the change, and the caller gets a warning.
  config = std::move(*current);
  if (!written) return SaveWarnings{kSaveFailed};
  return SaveWarnings{};
}

}  // namespace

void printWarnings(std::ostream& out, const SaveWarnings& warnings) {
  for (const auto& warning : warnings) out << warning << '\n';
}

Attempt<ConfigFile> getConfig(const std::string& path) {
  auto target = files::ResolveLinks(path);
  if (!target) return failureOf(target.error());
  return readConfigFile(*target);
}

Attempt<SaveWarnings> saveConfigFile(ConfigFile& config, const std::string& path,
                                     const ConfigChange& change, std::chrono::seconds lockWait) {
  return saveCheckedConfigChange(
      config, path,
      [&change](ConfigFile& file) -> Attempt<void> {
        change(file);
        return {};
      },
      lockWait);
}

Attempt<SaveWarnings> saveCheckedConfigChange(ConfigFile& config, const std::string& path,
                                              const CheckedConfigChange& change,
                                              std::chrono::seconds lockWait,
                                              UnwrittenFile unwritten) {
  auto target = files::ResolveLinks(path);
  if (!target) return failureOf(target.error());
  // The lock is named after the resolved file, so runs that reach it through different links share
  // one lock.
  const std::string lockPath = *target + ".lock";
  auto lock = files::LockFile::Open(lockPath);
  if (!lock) return keepInMemory(config, change, unwritten, lock.error().Message());
  // A lock that can't be opened may still leave the change in memory, but one held too long is an
  // error whatever unwritten says.
  if (!lock->lockWithin(lockWait)) {
    return failureOf(unwrittenBecause(lockPath + " is still held by another run after " +
                                      std::to_string(lockWait.count()) + " seconds"));
  }
  // lock lives until this call returns, which keeps the read and the write under the same hold.
  return applyToFile(config, *target, change, unwritten);
}

}  // namespace cmd::client
