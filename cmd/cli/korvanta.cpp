#include "cmd/cli/korvanta.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cmd/cli/config.h"
#include "cmd/cli/exchange.h"
#include "cmd/cli/listing.h"
#include "cmd/cli/login.h"
#include "pkg/cli/flags/parser.h"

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
    "Usage: korvanta config | korvanta config use <url> | korvanta config remove <url>";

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

// Joins the home directory and the file name with one "/", dropping doubled and trailing
// separators.
std::string joinPath(const std::string& directory, const std::string& name) {
  std::string joined = directory.empty() ? name : directory + "/" + name;
  std::string cleaned;
  for (char c : joined) {
    if (c == '/' && cleaned.ends_with('/')) continue;
    cleaned += c;
  }
  if (cleaned.size() > 1 && cleaned.ends_with('/')) cleaned.pop_back();
  return cleaned;
}

int status(bool ok) { return ok ? kExitSuccess : kExitFailure; }

// `config use URL` and `config remove URL`; `config` alone lists and is handled with the
// commands that need credentials.
int changeConfig(Context& context, ConfigFile& config, const std::string& path,
                 const std::vector<std::string>& commands) {
  if (commands.size() != 3 || (commands[1] != "use" && commands[1] != "remove")) {
    context.out << kConfigUsage << '\n';
    return kExitUsage;
  }
  if (commands[1] == "use") return status(useEndpoint(context, config, path, commands[2]));
  return status(removeEndpoint(context, config, path, commands[2]));
}

}  // namespace

int run(Context& context) {
  const FlagSet& flags = flagTable();
  auto parsed = flags.Parse(context.args);
  if (parsed.error) {
    context.out << parsed.error->message << '\n';
    return kExitUsage;
  }
  std::vector<std::string> commands = std::move(parsed.remaining);
  const auto& values = parsed.values;
  if (!commands.empty() && commands.front().starts_with('-')) {
    context.out << "unknown flag '" << commands.front() << "'\n";
    return kExitUsage;
  }
  if (values.Bool(flags.flags[kVersion])) {
    context.out << "name: korvanta\nversion: " << kClientVersion << '\n' << compilerLine() << '\n';
    return kExitSuccess;
  }
  if (values.Bool(flags.flags[kHelp])) commands = {"help"};
  if (commands.empty()) {
    context.out << kUsage << '\n';
    return kExitUsage;
  }

  auto home = context.homeDirectory();
  if (!home) {
    context.out << home.error() << '\n';
    return kExitFailure;
  }
  std::string path = values.String(flags.flags[kConfig]);
  if (path.empty()) path = joinPath(*home, kConfigFileName);

  auto config = getConfig(context, path);
  if (!config) return kExitFailure;
  const std::string& command = commands.front();
  if (command == "configure") return status(configureEndpoint(context, *config, path));
  if (command == "config" && commands.size() > 1) {
    return changeConfig(context, *config, path, commands);
  }

  auto endpoint = getEndPoint(context, values.String(flags.flags[kEndpoint]), *config, path);
  if (!endpoint) return kExitFailure;
  auto storedToken =
      getToken(context, values.String(flags.flags[kToken]), *endpoint, *config, path);
  if (!storedToken) return kExitFailure;
  const std::string& token = *storedToken;

  if (command == "help") return status(help(context, *endpoint));
  if (command == "login") return status(login(context, *endpoint, *config, path));
  if (endpoint->empty() || token.empty()) {
    context.out << kNoCredentials << '\n';
    return kExitFailure;
  }
  if (command == "config") {
    listConfig(context.out, *config);
    return kExitSuccess;
  }
  if (command == "curl") {
    context.out << curlLine(token, *endpoint, commands);
    return kExitSuccess;
  }
  return status(exchange(context, *endpoint, token, commands));
}

}  // namespace cmd::client
