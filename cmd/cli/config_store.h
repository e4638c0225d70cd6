// The configuration file on disk: read whole, and saved under a lock so that runs at the same
// time keep each other's changes. A save locks "<file>.lock" beside the file, reads the file
// again, applies the run's change to it as it is then, replaces it atomically with mode 0600 and
// unlocks.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/cli/config.h"
#include "cmd/cli/result.h"

namespace cmd::client {

// The lines an operation's saves had to say, in order: "Can't write current config to config
// file" for each save that could not be written (the run went on with its change in memory).
// The command prints them (printWarnings) before anything else it prints.
using SaveWarnings = std::vector<std::string>;

// An operation's value and the warnings of the saves it made.
template <typename T>
struct Saved {
  T value;
  SaveWarnings warnings;
};

// Prints each warning as a line.
void printWarnings(std::ostream& out, const SaveWarnings& warnings);

// Loads the configuration at path (following symbolic links). No file there gives an empty
// configuration and creates nothing; a file that cannot be read or parsed, or a path that cannot
// be resolved, is the error.
[[nodiscard]] Attempt<ConfigFile> getConfig(const std::string& path);

// What one run changes in the configuration. Saves apply it to the file as it is when saved, so
// that runs at the same time keep each other's changes.
using ConfigChange = std::function<void(ConfigFile&)>;

// A change that may fail, as one that hands a token to a credential helper may. It runs under
// the save's lock, so it sees the file as no other run will change it before it is written. Its
// error ends the save with nothing written.
using CheckedConfigChange = std::function<Attempt<void>(ConfigFile&)>;

// What a save does when the file cannot be written.
enum class UnwrittenFile {
  // Warns "Can't write current config to config file" and goes on with the change in memory.
  kGoOn,
  // Fails with that line and the reason, leaving config as it was: for a change that must
  // reach the file or not happen.
  kFails,
};

// Saves one change: takes an exclusive lock on "<file>.lock" beside the file (beside the target
// when path is a symbolic link, which is kept), reads the file again, applies change, replaces the
// file atomically with mode 0600 and unlocks; config becomes what was written. The error ends
// the command with nothing written: the lock was not had within lockWait (the Context's
// configLockWait), or the file can no longer be read or parsed. A write that fails is no error: the save gives the warning "Can't
// write current config to config file" for the command to print, and the run goes on with the
// change applied in memory.
[[nodiscard]] Attempt<SaveWarnings> saveConfigFile(ConfigFile& config, const std::string& path,
                                                   const ConfigChange& change,
                                                   std::chrono::seconds lockWait);

// saveConfigFile for a change that may fail; a file that cannot be written (its lock file
// included) is treated as `unwritten` says (with UnwrittenFile::kFails there is no warning).
[[nodiscard]] Attempt<SaveWarnings> saveCheckedConfigChange(
    ConfigFile& config, const std::string& path, const CheckedConfigChange& change,
    std::chrono::seconds lockWait, UnwrittenFile unwritten = UnwrittenFile::kGoOn);

}  // namespace cmd::client
