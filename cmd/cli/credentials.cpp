/*
 * Settles which endpoint and token a run uses and applies changes to the stored ones. Flags win
 * over the environment, which wins over what is stored; getEndPoint also makes sure the file has
 * an entry for the endpoint it settles on. Changes are written as small functions handed to
 * saveConfigFile or saveCheckedConfigChange, which apply them to the file under its lock, so these
 * functions test the file they are given again instead of relying on the caller's earlier look at
 * config. The checked variant is used where a credential helper takes part, since its failure must
 * stop the save.
 */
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
Attempt<Saved<std::string>> chosenEndpoint(Context& context, const std::string& endpointFlag,
                                           ConfigFile& config, const std::string& path) {
  if (!endpointFlag.empty()) {
    // With a default already set, the flag's URL serves this run alone and the default stays as it
    // is, so nothing is saved here.
    if (!config.DefaultEndpoint.empty()) return Saved<std::string>{endpointFlag, {}};
    auto becomeDefault = [&endpointFlag](ConfigFile& file) {
      // Tested again because another run may have set a default between the reading of config and
      // this save; that one is kept, and the flag's URL is still returned for this run.
      if (file.DefaultEndpoint.empty()) file.DefaultEndpoint = endpointFlag;
    };
    auto saved = saveConfigFile(config, path, becomeDefault, context.configLockWait);
    if (!saved) return failureOf(saved.error());
    return Saved<std::string>{endpointFlag, std::move(*saved)};
  }
  // An endpoint from the environment does not become the default, even when there is none, but
  // getEndPoint still records an entry for it.
  if (auto fromEnvironment = context.getEnv("KORVANTA_ENDPOINT")) {
    return Saved<std::string>{*fromEnvironment, {}};
  }
  if (!config.DefaultEndpoint.empty()) return Saved<std::string>{config.DefaultEndpoint, {}};
  return failureOf(kNoEndpoint);
}

// Adds an empty entry for an endpoint the file does not hold yet (or holds as null).
Attempt<SaveWarnings> recordEndpoint(const std::string& endpoint, ConfigFile& config,
                                     const std::string& path, std::chrono::seconds lockWait) {
  auto entry = config.Endpoints.find(endpoint);
  // The usual case, an endpoint already known, ends here without a save or a wait for the lock.
  if (entry != config.Endpoints.end() && entry->second) return SaveWarnings{};
  auto record = [&endpoint](ConfigFile& file) {
    auto& stored = file.Endpoints[endpoint];
    // An entry that another run stored meanwhile, perhaps with a token, is left untouched; emplace
    // runs for a new or null one only.
    if (!stored) stored.emplace();
  };
  return saveConfigFile(config, path, record, lockWait);
}

// Gives the token to the file's credential helper, if it names one, and the entry that is then
// to be written for it.
Attempt<Endpoint> keepToken(const Context& context, const ConfigFile& file, const std::string& url,
                            Endpoint entry) {
  // Without a helper the entry goes back with its token still in it, so the caller writes the
  // token to the file.
  if (file.CredentialHelper.empty()) return entry;
  const Credentials credentials{url, std::string(kCredentialHelperUsername), entry.Token};
  auto kept = credentialHelperFor(context, file.CredentialHelper).Store(credentials);
  if (!kept) return failureOf(kept.error());
  // Cleared only after the helper has accepted the token; a failed Store returns before this, so
  // the token is not dropped from an entry while no helper holds it. The entry is a copy, and its
  // time is kept.
  entry.Token.clear();
  return entry;
}

// Has the file's credential helper, if it names one, erase what it keeps for url. It is asked
// first: some helpers fail to erase what they do not keep.
Attempt<void> eraseToken(const Context& context, const ConfigFile& file, const std::string& url) {
  if (file.CredentialHelper.empty()) return {};
  const CredentialHelper helper = credentialHelperFor(context, file.CredentialHelper);
  auto kept = helper.Get(url);
  if (!kept) return failureOf(kept.error());
  // Nothing kept for the URL counts as success, so an endpoint that never had a token can still be
  // removed.
  if (!*kept) return {};
  if (auto erased = helper.Erase(url); !erased) return failureOf(erased.error());
  return {};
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

Attempt<Saved<std::string>> getEndPoint(Context& context, const std::string& endpointFlag,
                                        ConfigFile& config, const std::string& path) {
  // A flag with no default yet can lead to two saves, one for the default here and one for the
  // entry below. If the second fails, the first stays in effect.
  auto endpoint = chosenEndpoint(context, endpointFlag, config, path);
  if (!endpoint) return endpoint;
  auto recorded = recordEndpoint(endpoint->value, config, path, context.configLockWait);
  if (!recorded) {
    // The first save's warning still comes before the failure, each on its line.
    std::string lines;
    for (const auto& warning : endpoint->warnings) lines += warning + "\n";
    return failureOf(lines + recorded.error());
  }
  endpoint->warnings.insert(endpoint->warnings.end(), recorded->begin(), recorded->end());
  return endpoint;
}

// A token from the flag is stored before it is returned, so a failed store ends in an error and
// the run gets no token. One from KORVANTA_TOKEN is used without being stored, and then neither
// the file nor the helper is consulted.
Attempt<Saved<std::string>> getToken(Context& context, const std::string& tokenFlag,
                                     const std::string& endpoint, ConfigFile& config,
                                     const std::string& path) {
  if (!tokenFlag.empty()) {
    auto stored = storeTokenFlag(context, tokenFlag, endpoint, config, path);
    if (!stored) return failureOf(stored.error());
    return Saved<std::string>{tokenFlag, std::move(*stored)};
  }
  if (auto fromEnvironment = context.getEnv("KORVANTA_TOKEN")) {
    return Saved<std::string>{*fromEnvironment, {}};
  }
  auto stored = storedToken(context, config, endpoint);
  if (!stored) return failureOf(stored.error());
  return Saved<std::string>{std::move(*stored), {}};
}

Attempt<SaveWarnings> storeTokenFlag(Context& context, const std::string& tokenFlag,
                                     const std::string& endpoint, ConfigFile& config,
                                     const std::string& path) {
  if (tokenFlag.empty()) return SaveWarnings{};
  return updateToken(context, tokenFlag, endpoint, config, path);
}

Attempt<std::string> storedToken(const Context& context, const ConfigFile& config,
                                 const std::string& endpoint) {
  auto entry = config.Endpoints.find(endpoint);
  // An entry that is missing, null or without a token falls through to the helper. A token found
  // in the file wins, so the helper program is not run at all.
  if (entry != config.Endpoints.end() && entry->second && !entry->second->Token.empty()) {
    return entry->second->Token;
  }
  if (config.CredentialHelper.empty()) return std::string();
  auto kept = credentialHelperFor(context, config.CredentialHelper).Get(endpoint);
  if (!kept) return failureOf(kept.error());
  // Two levels are unwrapped: the outer one, checked above, is whether the helper answered, and
  // the inner one is whether it keeps anything for the endpoint. Keeping nothing is no error and
  // gives an empty token.
  return *kept ? (*kept)->Secret : std::string();
}

// Looks tokens up in config while filling in the copy. The helper is asked once for each non-null
// entry whose token is not in the file, and the first failure ends the whole listing.
Attempt<ConfigFile> withStoredTokens(const Context& context, const ConfigFile& config) {
  ConfigFile shown = config;
  if (shown.CredentialHelper.empty()) return shown;
  for (auto& [url, entry] : shown.Endpoints) {
    if (!entry) continue;
    auto token = storedToken(context, config, url);
    if (!token) return failureOf(token.error());
    entry->Token = std::move(*token);
  }
  return shown;
}

// The caller's program name decides which helper is asked. Stores and erases pass the name from
// the file under the lock, reads the one from the config already loaded.
CredentialHelper credentialHelperFor(const Context& context, const std::string& program) {
  return CredentialHelper(program, context.environment(), context.programTimeout);
}

Attempt<SaveWarnings> updateToken(Context& context, const std::string& token,
                                  const std::string& endpoint, ConfigFile& config,
                                  const std::string& path) {
  // The time is taken before the save waits for the lock, so it marks when the token was given,
  // not when it was written.
  const Endpoint stored{token, formatLocalTime(context.now())};
  auto store = [&](ConfigFile& file) -> Attempt<void> {
    auto entry = keepToken(context, file, endpoint, stored);
    if (!entry) return failureOf(entry.error());
    // Replaces the whole entry, token and time together, and creates it when the endpoint is not
    // in the file yet.
    file.Endpoints[endpoint] = std::move(*entry);
    return {};
  };
  return saveCheckedConfigChange(config, path, store, context.configLockWait);
}

Attempt<SaveWarnings> useEndpoint(const Context& context, ConfigFile& config,
                                  const std::string& path, const std::string& url) {
  if (!config.Endpoints.contains(url)) return failureOf(notStored(config, url));
  auto makeDefault = [&url](ConfigFile& file) {
    // Keeps the default from naming an endpoint without an entry: if the URL has gone by the time
    // the lock is held, the default stays as it was and the check after the save reports it.
    if (file.Endpoints.contains(url)) file.DefaultEndpoint = url;
  };
  auto saved = saveConfigFile(config, path, makeDefault, context.configLockWait);
  if (!saved) return saved;
  // Another run may have removed it meanwhile.
  if (config.DefaultEndpoint != url) return failureOf(notStored(config, url));
  return saved;
}

Attempt<Removal> removeEndpoint(Context& context, ConfigFile& config, const std::string& path,
                                const std::string& url) {
  if (!config.Endpoints.contains(url)) return failureOf(notStored(config, url));
  Removal removal;
  auto forget = [&](ConfigFile& file) -> Attempt<void> {
    // The helper goes first because its failure must leave the entry in place. Were the entry
    // removed first, a token the helper could not erase would have no endpoint left in the file to
    // reach it by.
    if (auto erased = eraseToken(context, file, url); !erased) return erased;
    // Read from the file under the lock, before the default is cleared, so the command reports
    // what this removal really did.
    removal.wasDefault = file.DefaultEndpoint == url;
    file.Endpoints.erase(url);
    if (removal.wasDefault) file.DefaultEndpoint.clear();
    return {};
  };
  auto saved = saveCheckedConfigChange(config, path, forget, context.configLockWait);
  if (!saved) return failureOf(saved.error());
  removal.warnings = std::move(*saved);
  return removal;
}

std::string formatLocalTime(std::chrono::system_clock::time_point time) {
  const std::tm local = platform::localTime(time);
  char text[64];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  // strftime returns the length without the closing zero, 19 for a four-digit year such as
  // "2024-01-02 03:04:05", well within the 64 bytes.
  return std::string(text, length);
}

}  // namespace cmd::client
