/*
 * Parses the service's options and answers its login, help and command requests. A paste token
 * from the workspace page is traded once in login() for a login token; command() looks up that
 * token's digest, decodes the request and passes it to run(), which picks the handler. One mutex
 * guards paste tokens, digests and registries among the request handlers, while loadState() takes
 * no lock and so belongs before serving starts. Digests reach the disk when a state directory is
 * set; paste tokens and registries live in memory and end with the process.
 */
#include "cmd/devservice/service.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "pkg/cli/base64url.h"
#include "pkg/cli/flags/parser.h"
#include "pkg/files/files.h"
#include "pkg/text/text.h"

namespace cmd::devservice {

namespace {

constexpr size_t kMaxPasteTokens = 100;
constexpr const char* kUpgradeURL = "https://www.korvanta.io/cli";
// kKindPrompt and the error texts built from it spell out the same kinds, so a new kind has to be
// added in both places.
constexpr const char* kKinds[] = {"docker", "generic", "maven", "npm", "pypi"};
constexpr const char* kKindPrompt = "Registry kind (docker, generic, maven, npm, pypi):";
constexpr const char* kNamePrompt = "Registry name:";

constexpr const char* kHelpText =
    "Commands of the service:\n"
    "  whoami                          show the user and workspace you are logged in as\n"
    "  registry create [name] [kind]   create a registry; asks for what is not given\n"
    "  registry list                   list the registries of the workspace\n"
    "\n"
    "Commands of the client:\n"
    "  configure    set up an endpoint\n"
    "  login        log in with a token from the endpoint's /workspace/cli page\n"
    "  config       show the configuration; 'config use URL' makes URL the default,\n"
    "               'config remove URL' forgets it and its token,\n"
    "               'config credential-helper [PROGRAM|none]' shows or sets where the\n"
    "               tokens are kept (a keychain's credential helper, or none: the file)\n"
    "  curl         print a request line with your token";

// The 24 random bytes become 32 base64url characters with no padding, as 24 is a multiple of 3.
// RAND_bytes reports success as 1; anything else throws, so no token is made from unfilled bytes.
std::string randomToken(const char* prefix) {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  return prefix +
         ::cli::EncodeBase64URL(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

// Issued tokens are kept only as digests, so the state file holds no usable secret.
std::string digest(const std::string& token) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(token.data(), token.size(), sum, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Each byte gives two digits, high half first: 0x3f becomes "3f". A SHA-256 digest is thus 64
  // characters, with no line break that could upset the token file.
  for (unsigned int index = 0; index < length; ++index) {
    hex += kHex[sum[index] >> 4];
    hex += kHex[sum[index] & 0xF];
  }
  return hex;
}

Reply reply(int status, const ::cli::CliResponse& response) {
  return {status, ::cli::EncodeResponse(response)};
}

// The responses in this file are filled by position: the error first, base64url output third,
// prompts last.
Reply failure(int status, const std::string& message) {
  return reply(status, {::cli::CliError{message}, std::nullopt, "", {}});
}

// Accepts 1 to 40 characters, such as "my-repo2", but neither "2repo" nor "Repo". The comparisons
// are plain ASCII and do not depend on the locale. Names that pass need no escaping in messages.
bool validName(const std::string& name) {
  if (name.empty() || name.size() > 40 || name[0] < 'a' || name[0] > 'z') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool validKind(const std::string& kind) {
  for (const char* known : kKinds) {
    if (kind == known) return true;
  }
  return false;
}

// An answer given under key wins over the argument at index, which stays the same on every
// request of the exchange.
std::optional<std::string> given(const ::cli::CliRequest& request, const std::string& key,
                                 size_t index) {
  // For "registry create Foo" with the answer name=foo this gives "foo": the rejected argument
  // comes again with the request, and the answer has to override it.
  if (auto found = request.Answers.find(key); found != request.Answers.end()) return found->second;
  if (request.Args.size() > index) return request.Args[index];
  return std::nullopt;
}

// Containers may be nested this deep in a request; the records go two levels down. The JSON
// library builds a value for every level before it can fail, so a body of brackets alone would
// cost tens of bytes per byte.
constexpr int kMaxNesting = 64;

// True when no array or object in the JSON text is nested deeper than the limit. Brackets inside
// strings do not count; whether the text is JSON at all is left to the parser.
bool nestingWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      // The character after a backslash is skipped whatever it is, so an escaped quote does not
      // end the string and a bracket behind it is still not counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Depth is raised before the comparison, so exactly limit levels pass and one more fails.
      // The scan stops there and needs no memory of its own.
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

errors::Result<::cli::CliRequest> decodeRequest(std::string_view body) {
  // The scan must run before the decoder, since its purpose is to keep deep nesting from reaching
  // the JSON library.
  if (!nestingWithin(body, kMaxNesting)) {
    return errors::Failure(
        errors::Error("nested deeper than " + std::to_string(kMaxNesting) + " levels"));
  }
  return ::cli::DecodeRequest(body);
}

}  // namespace

std::expected<Options, std::string> parseOptions(std::span<const std::string> args) {
  using ::cli::flags::BoolFlag;
  using ::cli::flags::StringFlag;
  static const ::cli::flags::Flag listen = StringFlag("listen", "");
  static const ::cli::flags::Flag tlsCert = StringFlag("tls-cert", "");
  static const ::cli::flags::Flag tlsKey = StringFlag("tls-key", "");
  static const ::cli::flags::Flag latestVersion = StringFlag("latest-version", "");
  static const ::cli::flags::Flag state = StringFlag("state", "");
  static const ::cli::flags::Flag help = BoolFlag("help", "h");
  static const ::cli::flags::FlagSet flags{{listen, tlsCert, tlsKey, latestVersion, state, help}};

  const auto parsed = flags.Parse(args);
  // The parser stops at the flag without a value, or at the first argument that names none.
  if (parsed.error)
    return std::unexpected("missing value for " + text::Escaped(parsed.remaining.front()));
  if (!parsed.remaining.empty())
    return std::unexpected("unknown option " + text::Escaped(parsed.remaining.front()));

  Options options;
  options.help = parsed.values.Bool(help);
  options.tlsCert = parsed.values.String(tlsCert);
  options.tlsKey = parsed.values.String(tlsKey);
  options.latestVersion = parsed.values.String(latestVersion);
  options.stateDirectory = parsed.values.String(state);
  // Without --listen the defaults of Options stay in place.
  if (const std::string address = parsed.values.String(listen); !address.empty()) {
    // The last colon separates the port, so that an IPv6 address in brackets works: "[::1]:8080"
    // splits into "[::1]" and "8080", and the brackets are then removed to leave "::1".
    const auto colon = address.rfind(':');
    std::string host = colon == std::string::npos ? "" : address.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    const std::string port = colon == std::string::npos ? "" : address.substr(colon + 1);
    char* end = nullptr;
    const long number = std::strtol(port.c_str(), &end, 10);
    // An empty port needs its own test, because strtol reads it as 0 and leaves end at the
    // terminator. Trailing characters as in "80x" leave end short of it, and numbers too large for
    // long come back as LONG_MAX, which the range check refuses. Port 0 is accepted.
    if (host.empty() || port.empty() || *end != '\0' || number < 0 || number > 65535) {
      return std::unexpected("--listen wants HOST:PORT, not " + text::Escaped(address));
    }
    options.host = host;
    options.port = static_cast<int>(number);
  }
  if (options.tlsCert.empty() != options.tlsKey.empty()) {
    return std::unexpected("--tls-cert and --tls-key go together");
  }
  return options;
}

Service::Service(Options options) : options_(std::move(options)) {}

std::expected<void, std::string> Service::loadState() {
  if (options_.stateDirectory.empty()) return {};
  // An existing directory is fine and keeps its mode. Mkdir makes a single level, so the parent
  // must exist.
  if (mkdir(options_.stateDirectory.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create " + options_.stateDirectory + ": " +
                           std::strerror(errno));
  }
  auto text = files::ReadAll(options_.stateDirectory + "/tokens");
  // A missing file is the normal first start. Other read errors stop the loading.
  if (!text && text.error().CodeAs<files::Code>() == files::Code::kNotFound) return {};
  // Starting without tokens that exist would drop them at the next save.
  if (!text) return std::unexpected(text.error().Message());
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) issuedTokenHashes_.insert(line);
  }
  return {};
}

// The caller holds mutex_, as login() does; locking it again here would deadlock. The whole set is
// written each time, one digest per line as loadState() reads it, and replaced atomically so that
// a failed write leaves the earlier file. Without a state directory this succeeds and writes
// nothing.
std::expected<void, std::string> Service::saveTokens() {
  if (options_.stateDirectory.empty()) return {};
  std::string text;
  for (const auto& hash : issuedTokenHashes_) text += hash + "\n";
  auto saved = files::ReplaceAtomically(options_.stateDirectory + "/tokens", text, 0600);
  if (!saved) return std::unexpected(saved.error().Message());
  return {};
}

std::string Service::newPasteToken() {
  std::string token = randomToken("kvp_");
  std::lock_guard lock(mutex_);
  pasteTokens_.push_back(token);
  // The 101st outstanding token pushes out the oldest, so a token ends by being used or by 100
  // newer ones. This bounds the memory that page loads can take.
  if (pasteTokens_.size() > kMaxPasteTokens) pasteTokens_.pop_front();
  return token;
}

std::string Service::workspacePage() {
  // Every call issues a token, so each page load takes a place in the queue. The token goes into
  // the HTML unescaped, which works because its prefix and the base64url alphabet hold no markup
  // characters.
  const std::string token = newPasteToken();
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">"
         "<title>Korvanta CLI token</title></head>\n<body>\n<h1>Log in the command-line "
         "client</h1>\n"
         "<p>Paste this one-time token at the prompt of <code>korvanta login</code>:</p>\n"
         "<p><code id=\"paste-token\">" +
         token +
         "</code></p>\n<p>It works once; reload the page for another.</p>\n</body>\n</html>\n";
}

Reply Service::login(const std::string& bearer) {
  // The lock spans search, removal and saving, so two requests with the same paste token cannot
  // both succeed.
  std::lock_guard lock(mutex_);
  auto found = std::find(pasteTokens_.begin(), pasteTokens_.end(), bearer);
  if (bearer.empty() || found == pasteTokens_.end()) {
    return {401, ::cli::EncodeLoginReply({::cli::CliError{"invalid or already used token; fetch a "
                                                          "new one at /workspace/cli"},
                                          ""})};
  }
  pasteTokens_.erase(found);
  const std::string token = randomToken("kvc_");
  issuedTokenHashes_.insert(digest(token));
  // The token is handed out after its digest has been saved. When saving fails the digest is taken
  // out again, so that memory does not accept a token the client was never given.
  if (!saveTokens()) {
    issuedTokenHashes_.erase(digest(token));
    return {500,
            ::cli::EncodeLoginReply({::cli::CliError{"the service cannot keep the token"}, ""})};
  }
  return {201, ::cli::EncodeLoginReply({std::nullopt, token})};
}

// The request is decoded just to reject malformed bodies; its content does not change the reply.
// No login is needed, so the help can be read before there is a token.
Reply Service::help(const std::string& body) {
  if (auto request = decodeRequest(body); !request) {
    return failure(400, "invalid request: " + request.error().Message());
  }
  return reply(200, {std::nullopt, std::nullopt, ::cli::EncodeBase64URL(kHelpText), {}});
}

Reply Service::command(const std::string& bearer, const std::string& body) {
  {
    std::lock_guard lock(mutex_);
    if (bearer.empty() || !issuedTokenHashes_.contains(digest(bearer))) {
      return failure(401, "not logged in; run 'korvanta login'");
    }
  }
  auto request = decodeRequest(body);
  if (!request) return failure(400, "invalid request: " + request.error().Message());
  if (request->Version != ::cli::kRequestVersion) {
    return failure(400, "unsupported request version \"" + text::Escaped(request->Version) + "\"");
  }
  return run(*request);
}

Reply Service::withUpgrade(::cli::CliResponse response, int status) {
  // The notice goes out whenever a latest version is configured, with no comparison to the
  // client's own. Replies made by failure() do not pass through here and carry none.
  if (!options_.latestVersion.empty()) {
    response.Upgrade = ::cli::CliUpgrade{options_.latestVersion, kUpgradeURL};
  }
  return reply(status, response);
}

Reply Service::run(const ::cli::CliRequest& request) {
  const auto& args = request.Args;
  if (args.empty()) return failure(400, "no command given");
  if (args[0] == "whoami") {
    return withUpgrade({std::nullopt,
                        std::nullopt,
                        ::cli::EncodeBase64URL("user: developer@korvanta.local\nworkspace: local"),
                        {}});
  }
  if (args[0] == "registry" && args.size() >= 2 && args[1] == "create") {
    return createRegistry(request);
  }
  if (args[0] == "registry" && args.size() >= 2 && args[1] == "list") return listRegistries();
  // Comes after the two full matches, so it catches "registry" alone or with another subcommand
  // and answers with the usage.
  if (args[0] == "registry") {
    return failure(400, "usage: registry create [name] [kind] | registry list");
  }
  return failure(400, "unknown command '" + text::Escaped(args[0]) +
                          "'; run 'korvanta help' for the commands");
}

Reply Service::createRegistry(const ::cli::CliRequest& request) {
  // Held from the name check to the insertion, so two requests cannot both create the same name.
  std::lock_guard lock(mutex_);
  std::map<std::string, std::string> prompts;
  // Arguments 0 and 1 are "registry" and "create", so the name is at 2 and the kind at 3. No state
  // is kept between requests of an exchange: each one is checked afresh. "registry create My npm"
  // brings a prompt for the name alone, and the same request with the answer name=my then creates
  // the registry.
  const auto name = given(request, "name", 2);
  if (!name) {
    prompts["name"] = kNamePrompt;
  } else if (!validName(*name)) {
    prompts["name"] = "'" + text::Escaped(*name) +
                      "' is not a valid name (lower-case letters, digits and dashes, starting "
                      "with a letter). " +
                      kNamePrompt;
  } else if (registries_.contains(*name)) {
    prompts["name"] = "A registry named '" + *name + "' exists already. " + kNamePrompt;
  }
  // Prompts are asked in key order, so the name ("name") comes before the kind ("type").
  const auto kind = given(request, "type", 3);
  if (!kind) {
    prompts["type"] = kKindPrompt;
  } else if (!validKind(*kind)) {
    prompts["type"] = "'" + text::Escaped(*kind) + "' is not a registry kind. " + kKindPrompt;
  }
  // Both values are checked before replying, so one reply can ask for both. An empty map also
  // proves that name and kind are set, which the dereferences below rely on.
  if (!prompts.empty()) return withUpgrade({std::nullopt, std::nullopt, "", prompts});
  registries_[*name] = Registry{*kind};
  return withUpgrade({std::nullopt,
                      std::nullopt,
                      ::cli::EncodeBase64URL("Created the " + *kind + " registry '" + *name + "'."),
                      {}});
}

Reply Service::listRegistries() {
  std::lock_guard lock(mutex_);
  std::string text;
  // The map yields names in sorted order. Line breaks go between entries and not after the last,
  // and text stays empty just when there are no registries.
  for (const auto& [name, registry] : registries_) {
    if (!text.empty()) text += '\n';
    text += name + "  (" + registry.kind + ")";
  }
  if (text.empty()) text = "No registries yet; create one with 'korvanta registry create'.";
  return withUpgrade({std::nullopt, std::nullopt, ::cli::EncodeBase64URL(text), {}});
}

}  // namespace cmd::devservice
