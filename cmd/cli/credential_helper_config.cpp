/*
 * Moves tokens between the configuration file and a credential helper, or shows which helper is in
 * use, and prints how the move went. Both moves run as a checked change under the save's lock with
 * UnwrittenFile::kFails, so the file's tokens and its CredentialHelper setting change in one write
 * or stay as they were. The order protects the tokens: moving in stores each one with the helper
 * before the file drops it, and moving out erases the helper's copies after the file is written.
 * Single failures are collected in TokenMove and make the exit status a failure.
 */
#include "cmd/cli/credential_helper_config.h"

#include <filesystem>
#include <system_error>

#include "cmd/cli/config_store.h"
#include "cmd/cli/credentials.h"
#include "pkg/text/text.h"

namespace cmd::client {

namespace {

// Means no helper in both directions: typed, it moves the tokens back; printed, it reports that
// none is set. A program that has this name can still be given as a path, such as "./none".
constexpr std::string_view kNone = "none";

// How the file names program: a path relative to the current folder would name another file
// (or none) in the next run's folder, so it is made absolute; a bare name is looked up on PATH.
Attempt<std::string> namedProgram(const std::string& program) {
  if (program.find('/') == std::string::npos || program.starts_with('/')) return program;
  std::error_code error;
  const auto absolute = std::filesystem::absolute(program, error);
  if (error) {
    return failureOf("credential helper " + text::Quoted(program) + ": " + error.message());
  }
  // Folds "." and ".." by text alone: "./bin/../helper" typed in /home/u gives /home/u/helper.
  // Different relative spellings of one path therefore match the stored name when it is compared.
  return absolute.lexically_normal().string();
}

// A direct switch between helpers is refused because the file names just one: the tokens kept by
// the old helper would no longer be found through it.
std::string otherHelperInUse(const std::string& program) {
  return "Credential helper " + text::Quoted(program) +
         " keeps the tokens; move them back first with 'korvanta config credential-helper none'";
}

std::string tokenCount(size_t count) {
  return std::to_string(count) + (count == 1 ? " token" : " tokens");
}

// Hands each token of the file to helper; what it refuses stays in the file.
TokenMove storeEach(const CredentialHelper& helper, ConfigFile& file) {
  TokenMove move;
  for (auto& [url, entry] : file.Endpoints) {
    // An empty token may already be with the helper, so running the command again with the same
    // helper tries just the tokens that stayed behind.
    if (!entry || entry->Token.empty()) continue;
    const Credentials credentials{url, std::string(kCredentialHelperUsername), entry->Token};
    if (auto kept = helper.Store(credentials); !kept) {
      move.failed.emplace_back(url, kept.error().Message());
      continue;
    }
    // Cleared only after the helper has accepted it, so a refused token keeps its place in the
    // file.
    entry->Token.clear();
    move.moved.push_back(url);
  }
  return move;
}

// Puts what helper keeps for each entry without a token into the file. One token that cannot
// be read fails the whole move, so that the helper stays in use for all of them.
Attempt<TokenMove> getEach(const CredentialHelper& helper, ConfigFile& file) {
  TokenMove move;
  for (auto& [url, entry] : file.Endpoints) {
    // An entry that still has its own token, such as one the helper refused earlier, keeps it and
    // is not listed as moved.
    if (!entry || !entry->Token.empty()) continue;
    auto kept = helper.Get(url);
    if (!kept) {
      // Entries before this one may already be filled in, but the error ends the save, so none of
      // that is written.
      return failureOf("The tokens stay in the credential helper: the token of " +
                       text::Escaped(url) + ": " + kept.error().Message());
    }
    // The helper answered that it keeps no token for this URL, so the entry stays without one and
    // there is nothing to erase later.
    if (!*kept) continue;
    entry->Token = std::move((*kept)->Secret);
    move.moved.push_back(url);
  }
  return move;
}

// Erases the helper's copies of the tokens the file now holds.
void eraseEach(const CredentialHelper& helper, TokenMove& move) {
  // A URL whose erase fails is then in both lists. With three tokens moved and one erase failing,
  // the report counts three moved, names the one copy left, and the exit status is a failure.
  for (const auto& url : move.moved) {
    if (auto erased = helper.Erase(url); !erased)
      move.failed.emplace_back(url, erased.error().Message());
  }
}

int printMovedIn(Context& context, const std::string& program, const TokenMove& move) {
  context.out << "Using credential helper " << text::Escaped(program) << ": "
              << tokenCount(move.moved.size()) << " moved out of the config file\n";
  for (const auto& [url, error] : move.failed) {
    context.out << "The token of " << text::Escaped(url) << " stays in the config file: " << error
                << '\n';
  }
  return move.failed.empty() ? kExitSuccess : kExitFailure;
}

int printMovedOut(Context& context, const std::string& program, const TokenMove& move) {
  context.out << "Tokens are kept in the config file: " << tokenCount(move.moved.size())
              << " moved out of credential helper " << text::Escaped(program) << '\n';
  for (const auto& [url, error] : move.failed) {
    context.out << "A copy of the token of " << text::Escaped(url)
                << " stays in the credential helper: " << error << '\n';
  }
  return move.failed.empty() ? kExitSuccess : kExitFailure;
}

int setHelper(Context& context, ConfigFile& config, const std::string& path,
              const std::string& program) {
  auto move = moveTokensIntoHelper(context, config, path, program);
  if (!move) return printFailure(context.out, move.error());
  // Prints the name from config, which the save has just updated, so a relative path shows in the
  // absolute form that was stored.
  return printMovedIn(context, config.CredentialHelper, *move);
}

int unsetHelper(Context& context, ConfigFile& config, const std::string& path) {
  // Copied first because a successful move clears the setting in config, and the report still has
  // to name the helper.
  const std::string program = config.CredentialHelper;
  auto move = moveTokensIntoFile(context, config, path);
  if (!move) return printFailure(context.out, move.error());
  if (program.empty()) {
    context.out << "No credential helper is in use: the tokens are kept in the config file\n";
    return kExitSuccess;
  }
  return printMovedOut(context, program, *move);
}

}  // namespace

Attempt<TokenMove> moveTokensIntoHelper(Context& context, ConfigFile& config,
                                        const std::string& path, const std::string& program) {
  auto named = namedProgram(program);
  if (!named) return failureOf(named.error());
  // Naming the helper already in use is allowed, so that a repeated command can move tokens left
  // in the file.
  const auto inUse = [&named](const ConfigFile& file) {
    return !file.CredentialHelper.empty() && file.CredentialHelper != *named;
  };
  if (inUse(config)) return failureOf(otherHelperInUse(config.CredentialHelper));
  const CredentialHelper helper = credentialHelperFor(context, *named);
  // The entries themselves are not used: listing is a trial run, so that a program that cannot be
  // started or does not answer as a helper fails before it is handed a token.
  if (auto listed = helper.List(); !listed) return failureOf(listed.error());
  TokenMove move;
  auto moveIn = [&](ConfigFile& file) -> Attempt<void> {
    // Checked again under the lock, because another run may have set a different helper since
    // config was read.
    if (inUse(file)) return failureOf(otherHelperInUse(file.CredentialHelper));
    move = storeEach(helper, file);
    // Set even if some tokens were refused; those stay in the file beside the setting.
    file.CredentialHelper = *named;
    return {};
  };
  // Going on after a failed write would report tokens as moved out while the file still held them.
  if (auto saved = saveCheckedConfigChange(config, path, moveIn, context.configLockWait,
                                           UnwrittenFile::kFails);
      !saved) {
    return failureOf(saved.error());
  }
  return move;
}

Attempt<TokenMove> moveTokensIntoFile(Context& context, ConfigFile& config,
                                      const std::string& path) {
  // Nothing to move, and no file to create.
  if (config.CredentialHelper.empty()) return TokenMove{};
  // Chosen inside the change from the file as it is under the lock, which may name another helper
  // than config does, and kept out here for the erasing after the save.
  std::optional<CredentialHelper> helper;
  TokenMove move;
  auto moveOut = [&](ConfigFile& file) -> Attempt<void> {
    helper.reset();
    move = {};
    // Another run has already moved the tokens back: helper stays empty, so nothing is erased.
    if (file.CredentialHelper.empty()) return {};
    helper.emplace(credentialHelperFor(context, file.CredentialHelper));
    auto got = getEach(*helper, file);
    if (!got) return failureOf(got.error());
    move = std::move(*got);
    file.CredentialHelper.clear();
    return {};
  };
  if (auto saved = saveCheckedConfigChange(config, path, moveOut, context.configLockWait,
                                           UnwrittenFile::kFails);
      !saved) {
    return failureOf(saved.error());
  }
  // Only now that the file holds the tokens may the helper's copies go.
  if (helper) eraseEach(*helper, move);
  return move;
}

int credentialHelperCommand(Context& context, ConfigFile& config, const std::string& path,
                            const std::optional<std::string>& program) {
  if (!program) {
    context.out << (config.CredentialHelper.empty() ? std::string(kNone)
                                                    : text::Escaped(config.CredentialHelper))
                << '\n';
    return kExitSuccess;
  }
  // Tested before the argument is treated as a program, since a bare name would otherwise be
  // looked up on PATH.
  if (*program == kNone) return unsetHelper(context, config, path);
  return setHelper(context, config, path, *program);
}

}  // namespace cmd::client
