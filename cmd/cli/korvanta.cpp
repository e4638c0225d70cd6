#include "cmd/cli/korvanta.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cmd/cli/config_store.h"
#include "cmd/cli/configure.h"
#include "cmd/cli/credential_helper_config.h"
#include "cmd/cli/credentials.h"
#include "cmd/cli/exchange.h"
#include "cmd/cli/listing.h"
#include "cmd/cli/login.h"
#include "pkg/cli/flags/parser.h"
#include "pkg/files/paths.h"
#include "pkg/text/text.h"

namespace cmd::client {

namespace {

using ::cli::flags::BoolFlag;
using ::cli::flags::Flag;
using ::cli::flags::FlagSet;
using ::cli::flags::StringFlag;

constexpr const char* kUsage =
    "Usage: korvanta [options...] <command> [options...] [args...]\n\nFor detailed help, run "
    "'korvanta help'";
constexpr const char* kNoCredentials =
    "No credentials found in ~/.korvantarc. Please run 'korvanta --endpoint <korvanta account "
    "url> login' to create new credentials for the CLI.";

constexpr const char* kConfigUsage =
    "Usage: korvanta config | korvanta config use <url> | korvanta config remove <url> | "
    "korvanta config credential-helper [<program> | none]";
constexpr const char* kCredentialHelperUsage =
    "Usage: korvanta config credential-helper [<program> | none]";

enum FlagIndex { kToken, kConfig, kEndpoint, kVersion, kHelp };

const FlagSet& flagTable() {
  static const FlagSet table{{StringFlag("token", "t"), StringFlag("config", "c"),
                              StringFlag("endpoint", "e"), BoolFlag("version", "V"),
                              BoolFlag("help", "h")}};
  return table;
}

std::string compilerLine() {
  char text[64];
#if defined(__clang__)
  std::snprintf(text, sizeof text, "compiler: clang %d.%d.%d", __clang_major__, __clang_minor__,
                __clang_patchlevel__);
#elif defined(__GNUC__)
  std::snprintf(text, sizeof text, "compiler: gcc %d.%d.%d", __GNUC__, __GNUC_MINOR__,
                __GNUC_PATCHLEVEL__);
#else
  std::snprintf(text, sizeof text, "compiler: unknown");
#endif
  return text;
}

// What the command line asks for, its flags read.
struct CommandLine {
  std::vector<std::string> commands;  // the command and its arguments, as typed
  std::string token;
  std::string configPath;
  std::string endpoint;
  bool version = false;
};

// Reads the flags before the command; the help flag stands for the command `help`. The error is
// the line of a usage error.
Attempt<CommandLine> readCommandLine(const std::vector<std::string>& args) {
  const FlagSet& flags = flagTable();
  auto parsed = flags.Parse(args);
  if (parsed.error) return failureOf(parsed.error);
  const auto& values = parsed.values;
  CommandLine line{std::move(parsed.remaining), values.String(flags.flags[kToken]),
                   values.String(flags.flags[kConfig]), values.String(flags.flags[kEndpoint]),
                   values.Bool(flags.flags[kVersion])};
  if (!line.commands.empty() && line.commands.front().starts_with('-')) {
    return failureOf("unknown flag '" + text::Escaped(line.commands.front()) + "'");
  }
  if (values.Bool(flags.flags[kHelp])) line.commands = {"help"};
  return line;
}

// The --config flag's path, else the file in the home directory (which is looked up either way,
// so that a run without a home fails alike with and without the flag).
Attempt<std::string> configPath(Context& context, const CommandLine& line) {
  auto home = context.homeDirectory();
  if (!home) return home;
  if (!line.configPath.empty()) return line.configPath;
  return files::JoinPath(*home, kConfigFileName);
}

int useCommand(Context& context, ConfigFile& config, const std::string& path,
               const std::string& url) {
  auto used = useEndpoint(context, config, path, url);
  if (!used) return printFailure(context.out, used.error());
  printWarnings(context.out, *used);
  context.out << "Default endpoint: " << url << '\n';
  return kExitSuccess;
}

int removeCommand(Context& context, ConfigFile& config, const std::string& path,
                  const std::string& url) {
  auto removed = removeEndpoint(context, config, path, url);
  if (!removed) return printFailure(context.out, removed.error());
  printWarnings(context.out, removed->warnings);
  context.out << "Removed endpoint " << url;
  if (removed->wasDefault) context.out << "; no default endpoint is set";
  context.out << '\n';
  return kExitSuccess;
}

// `config credential-helper [PROGRAM|none]`.
int credentialHelperWords(Context& context, ConfigFile& config, const std::string& path,
                          const std::vector<std::string>& commands) {
  if (commands.size() > 3) {
    context.out << kCredentialHelperUsage << '\n';
    return kExitUsage;
  }
  const auto program = commands.size() == 3 ? std::optional(commands[2]) : std::nullopt;
  return credentialHelperCommand(context, config, path, program);
}

// `config use URL`, `config remove URL` and `config credential-helper`; `config` alone lists and
// is handled with the commands that need credentials.
int changeConfig(Context& context, ConfigFile& config, const std::string& path,
                 const std::vector<std::string>& commands) {
  if (commands[1] == "credential-helper") {
    return credentialHelperWords(context, config, path, commands);
  }
  if (commands.size() != 3 || (commands[1] != "use" && commands[1] != "remove")) {
    context.out << kConfigUsage << '\n';
    return kExitUsage;
  }
  if (commands[1] == "use") return useCommand(context, config, path, commands[2]);
  return removeCommand(context, config, path, commands[2]);
}

// The listing, with the tokens a credential helper keeps got from it to be masked.
int listCommand(Context& context, const ConfigFile& config) {
  auto shown = withStoredTokens(context, config);
  if (!shown) return printFailure(context.out, shown.error());
  listConfig(context.out, *shown);
  return kExitSuccess;
}

// `help` and `login` use no stored token, so none is read (a credential helper is not run); a
// token given by flag is still stored.
int runWithoutToken(Context& context, const CommandLine& line, const std::string& endpoint,
                    ConfigFile& config, const std::string& path) {
  auto stored = storeTokenFlag(context, line.token, endpoint, config, path);
  if (!stored) return printFailure(context.out, stored.error());
  printWarnings(context.out, *stored);
  if (line.commands.front() == "help") return help(context, endpoint);
  return login(context, endpoint, config, path);
}

// The commands that run once the endpoint and the token are settled.
int runSettled(Context& context, const std::vector<std::string>& commands,
               const std::string& endpoint, const std::string& token, ConfigFile& config) {
  const std::string& command = commands.front();
  if (endpoint.empty() || token.empty()) return printFailure(context.out, kNoCredentials);
  if (command == "config") return listCommand(context, config);
  if (command == "curl") {
    context.out << curlLine(token, endpoint, commands);
    return kExitSuccess;
  }
  return exchange(context, endpoint, token, commands);
}

// Runs the command on the loaded configuration: `configure` and `config use/remove/
// credential-helper` before the endpoint and token are settled, everything else after.
int dispatch(Context& context, const CommandLine& line, ConfigFile& config,
             const std::string& path) {
  const std::string& command = line.commands.front();
  if (command == "configure") return configureEndpoint(context, config, path);
  if (command == "config" && line.commands.size() > 1) {
    return changeConfig(context, config, path, line.commands);
  }
  auto endpoint = getEndPoint(context, line.endpoint, config, path);
  if (!endpoint) return printFailure(context.out, endpoint.error());
  printWarnings(context.out, endpoint->warnings);
  if (command == "help" || command == "login") {
    return runWithoutToken(context, line, endpoint->value, config, path);
  }
  auto token = getToken(context, line.token, endpoint->value, config, path);
  if (!token) return printFailure(context.out, token.error());
  printWarnings(context.out, token->warnings);
  return runSettled(context, line.commands, endpoint->value, token->value, config);
}

}  // namespace

int run(Context& context) {
  auto line = readCommandLine(context.args);
  if (!line) {
    context.out << line.error() << '\n';
    return kExitUsage;
  }
  if (line->version) {
    context.out << "name: korvanta\nversion: " << kClientVersion << '\n' << compilerLine() << '\n';
    return kExitSuccess;
  }
  if (line->commands.empty()) {
    context.out << kUsage << '\n';
    return kExitUsage;
  }
  auto path = configPath(context, *line);
  if (!path) return printFailure(context.out, path.error());
  auto config = getConfig(*path);
  if (!config) return printFailure(context.out, config.error());
  return dispatch(context, *line, *config, *path);
}

}  // namespace cmd::client
