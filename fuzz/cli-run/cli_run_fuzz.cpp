// The client's whole run in-process, over a scripted transport and a configuration in a home of
// its own: the command line past the flag table (config and its subcommands, curl, configure,
// login, help and the command exchange), the answers read from standard input, and the
// service's replies (prompts, questions asked again after the input ended, upgrade notices,
// redirects, failures). The input is parts split at NUL bytes: the arguments (one a line), the
// configuration file ("-" for none), standard input, then one scripted reply a part (its first
// byte picks the status or a dead connection; a redirect's first line is its Location). A first
// argument "+trace" turns on the request trace. Checked: the exit status is 0, 1 or 2; what the
// run prints is valid UTF-8 (unless arguments that are not are shown as typed, or the service
// sent texts that are not, which the client prints as they came); the trace is lines of valid
// UTF-8 without a stored token; the `config` listing shows no stored token whole; a failed run
// loses nothing of the file and stores no token that a failed login was given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/cli/korvanta.h"
#include "fuzz/one_line.h"
#include "fuzz/parts.h"
#include "pkg/cli/base64url.h"
#include "pkg/cli/flags/parser.h"
#include "pkg/cli/records.h"
#include "pkg/text/text.h"
#include "tests/support/client_run.h"

namespace {

using nlohmann::json;

const test_support::TempDir& home() {
  static const test_support::TempDir dir("fuzz-cli-run");
  return dir;
}

// The run may only touch the home's file, and may start no program: no --config flag and no
// credential helper, in the arguments or in the file.
bool confined(const std::vector<std::string>& args, std::string_view config) {
  using cli::flags::BoolFlag;
  using cli::flags::StringFlag;
  static const cli::flags::Flag configFlag = StringFlag("config", "c");
  static const cli::flags::FlagSet flags{{StringFlag("token", "t"), configFlag,
                                          StringFlag("endpoint", "e"), BoolFlag("version", "V"),
                                          BoolFlag("help", "h")}};
  if (!flags.Parse(args).values.String(configFlag).empty()) return false;
  for (const std::string& arg : args) {
    if (text::AsciiLower(arg).find("helper") != std::string::npos) return false;
  }
  const std::string lower = text::AsciiLower(config);
  return lower.find("helper") == std::string::npos && lower.find("\\u") == std::string::npos;
}

// Whether a reply, read as the client reads it, has the service print a text that is not
// valid UTF-8: the service's own texts are printed as it sent them, whatever their bytes.
bool printsInvalidText(std::string_view body) {
  auto response = cli::DecodeLargeResponse(std::string(body));
  if (!response) return false;
  auto invalid = [](std::string_view text) { return text::ReplaceInvalidUtf8(text) != text; };
  auto output = cli::DecodeBase64URL(response->Output);
  if (output && invalid(*output)) return true;
  if (response->Error && invalid(response->Error->Message)) return true;
  if (response->Upgrade && (invalid(response->Upgrade->Version) || invalid(response->Upgrade->URL))) {
    return true;
  }
  for (const auto& [key, question] : response->Prompts) {
    if (invalid(question)) return true;
  }
  return false;
}

void script(test_support::FakeTransport& transport, std::string_view part) {
  static const int kStatuses[] = {200, 200, 200, 201, 204, 301, 302, 307, 400, 401, 403, 500};
  const std::size_t choice = static_cast<unsigned char>(part[0]) % (std::size(kStatuses) + 1);
  part.remove_prefix(1);
  if (choice == std::size(kStatuses)) {
    transport.fail("read: connection reset");
    return;
  }
  const int status = kStatuses[choice];
  transport::HeaderList headers;
  if (status / 100 == 3) {
    const auto end = part.find('\n');
    headers.emplace_back("Location", std::string(part.substr(0, end)));
    part.remove_prefix(end == std::string_view::npos ? part.size() : end + 1);
  }
  transport.reply(status, std::string(part), headers);
}

// The stored tokens worth looking for: long enough not to turn up by chance, and no part of
// another text of the file.
std::vector<std::string> tokensOf(std::string_view config) {
  const json file = json::parse(config, nullptr, false);
  std::vector<std::string> tokens;
  if (!file.is_object() || !file.contains("endpoints") || !file["endpoints"].is_object()) {
    return tokens;
  }
  for (const auto& [url, endpoint] : file["endpoints"].items()) {
    if (!endpoint.is_object() || !endpoint.contains("token") || !endpoint["token"].is_string()) {
      continue;
    }
    const std::string token = endpoint["token"];
    if (token.size() >= 8 && url.find(token) == std::string::npos &&
        file.value("defaultEndpoint", json()).dump().find(token) == std::string::npos) {
      tokens.push_back(token);
    }
  }
  return tokens;
}

bool showsAny(std::string_view text, const std::vector<std::string>& tokens) {
  for (const std::string& token : tokens) {
    if (text.find(token) != std::string_view::npos) return true;
  }
  return false;
}

void checkTrace(const std::string& trace, const std::vector<std::string>& tokens) {
  for (std::string_view rest = trace; !rest.empty();) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos || !isOneSafeLine(rest.substr(0, end))) std::abort();
    rest.remove_prefix(end + 1);
  }
  if (showsAny(trace, tokens)) std::abort();
}

// The tokens the scripted replies hand out, as a login would store them.
std::vector<std::string> issuedTokens(const std::vector<std::string_view>& parts) {
  std::vector<std::string> tokens;
  for (std::size_t i = 3; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    const json reply = json::parse(parts[i].substr(1), nullptr, false);
    if (reply.is_object() && reply.contains("token") && reply["token"].is_string()) {
      const std::string token = reply["token"];
      const bool elsewhere = parts[0].find(token) != std::string_view::npos ||
                             parts[1].find(token) != std::string_view::npos;
      if (token.size() >= 8 && !elsewhere) tokens.push_back(token);
    }
  }
  return tokens;
}

// A failed run may have settled the endpoint and stored a token given by flag before its
// command failed, but it loses no endpoint of the file and stores no token a failed login got.
void checkFileAfterFailure(const std::string& before, const std::optional<std::string>& after,
                           const std::vector<std::string>& issued) {
  if (after == (before == "-" ? std::nullopt : std::optional<std::string>(before))) return;
  if (!after || showsAny(*after, issued)) std::abort();
  const json written = json::parse(*after, nullptr, false);
  if (!written.is_object() || !written.contains("endpoints")) std::abort();
  const json kept = json::parse(before, nullptr, false);
  if (!kept.is_object() || !kept.contains("endpoints") || !kept["endpoints"].is_object()) return;
  for (const auto& [url, endpoint] : kept["endpoints"].items()) {
    if (!written["endpoints"].contains(url)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  test_support::useUtc();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = partsOf({reinterpret_cast<const char*>(data), size}, '\0', 24);
  std::vector<std::string> args;
  for (const std::string_view arg : partsOf(parts[0], '\n', 16)) args.emplace_back(arg);
  const bool trace = !args.empty() && args.front() == "+trace";
  if (trace) args.erase(args.begin());
  const std::string config(parts.size() > 1 ? parts[1] : "-");
  if (!confined(args, config)) return 0;

  const std::string path = home() / ".korvantarc";
  std::filesystem::remove(path);
  if (config != "-") test_support::writeFile(path, config);
  test_support::FakeRun fake(home().path(), std::string(parts.size() > 2 ? parts[2] : ""));
  if (trace) fake.env["KORVANTA_DEBUG"] = "1";
  bool serviceSaysInvalidText = false;
  for (std::size_t i = 3; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    script(fake.transport, parts[i]);
    serviceSaysInvalidText = serviceSaysInvalidText || printsInvalidText(parts[i].substr(1));
  }
  cmd::client::Context context = fake.context();
  context.args = args;

  const int status = cmd::client::run(context);
  if (status < 0 || status > 2) std::abort();
  const std::string out = fake.out.str();
  // The curl line repeats the arguments as typed, to be pasted into a shell as they are, and a
  // token or endpoint given as an argument is shown as it was given.
  const bool curl = std::find(args.begin(), args.end(), "curl") != args.end();
  const bool argumentsValid = std::all_of(args.begin(), args.end(), [](const std::string& arg) {
    return text::ReplaceInvalidUtf8(arg) == arg;
  });
  if (!curl && argumentsValid && !serviceSaysInvalidText && text::ReplaceInvalidUtf8(out) != out) {
    std::abort();
  }
  const std::vector<std::string> tokens =
      config == "-" ? std::vector<std::string>() : tokensOf(config);
  checkTrace(fake.errors.str(), tokens);
  if (status == 0 && args == std::vector<std::string>{"config"} && showsAny(out, tokens)) {
    std::abort();
  }
  if (status != 0) checkFileAfterFailure(config, test_support::readFile(path), issuedTokens(parts));
  return 0;
}
