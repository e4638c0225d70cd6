#include "cmd/cli/credential_helper.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "pkg/text/text.h"

namespace cmd::client {
namespace {

using Json = nlohmann::ordered_json;

// The = belongs to the prefix so that only this exact name matches: an entry KORVANTA_TOKEN_X=1
// stays in the environment.
constexpr std::string_view kTokenVariable = "KORVANTA_TOKEN=";

// Returns a view into text, so the result must not outlive it.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlank);
  // Blank text must leave here, as substr throws when it is given npos as its start.
  if (first == std::string_view::npos) return {};
  // For " ab\n" the first kept index is 1 and the last is 2, so the length is 2 - 1 + 1 = 2.
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Why a URL cannot be handed to a helper unchanged, or nothing. The helpers read the URL of get
// and erase as a line with surrounding white space trimmed, and JSON carries only valid UTF-8.
std::optional<std::string> urlProblem(std::string_view url) {
  if (url.empty()) return "no URL given";
  if (text::FindInvalidUtf8(url)) return "the URL " + text::Quoted(url) + " is not valid UTF-8";
  // A newline inside the URL would end the line a helper reads, and it would act on a shortened
  // URL.
  const bool control = std::any_of(url.begin(), url.end(), [](char c) {
    // The cast keeps UTF-8 bytes above 0x7f from counting as negative, and so as control
    // characters, where char is signed. DEL (0x7f) lies outside the range and is named by itself.
    return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
  });
  if (control) return "the URL " + text::Quoted(url) + " holds a control character";
  // Only a plain space can still be found here: the other characters of kBlank are below 0x20 and
  // were refused above.
  if (trimmed(url).size() != url.size()) {
    return "the URL " + text::Quoted(url) + " begins or ends with white space";
  }
  return std::nullopt;
}

// The messages quote the URL and the user name but not the token. An empty Secret is refused
// because Get reads one as nothing kept, so such an entry would look like a missing one. An empty
// Username is allowed.
std::optional<std::string> credentialsProblem(const Credentials& credentials) {
  if (auto problem = urlProblem(credentials.ServerURL)) return problem;
  if (credentials.Secret.empty()) return "no token to store";
  if (text::FindInvalidUtf8(credentials.Secret)) return "the token is not valid UTF-8";
  if (text::FindInvalidUtf8(credentials.Username)) {
    return "the user name " + text::Quoted(credentials.Username) + " is not valid UTF-8";
  }
  return std::nullopt;
}

// The credentials must have passed credentialsProblem, since dump() throws on a string that is not
// valid UTF-8.
std::string storeInput(const Credentials& credentials) {
  return Json{{"ServerURL", credentials.ServerURL},
              {"Username", credentials.Username},
              {"Secret", credentials.Secret}}
      .dump();
}

// A JSON object, or nothing for any other text.
std::optional<Json> parsedObject(std::string_view text) {
  // With exceptions off, broken text gives a discarded value, which is not an object, so the check
  // below covers syntax errors and other JSON types alike.
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

// The credentials object of a get reply; a missing Username reads as empty, as the protocol's
// own clients read it.
std::optional<Credentials> credentialsFrom(std::string_view output) {
  const auto object = parsedObject(output);
  if (!object) return std::nullopt;
  const auto url = object->find("ServerURL");
  const auto secret = object->find("Secret");
  const auto username = object->find("Username");
  if (url == object->end() || !url->is_string()) return std::nullopt;
  if (secret == object->end() || !secret->is_string()) return std::nullopt;
  // A null Username passes here and stays empty below, while a number, for example, makes the
  // whole reply unusable.
  if (username != object->end() && !username->is_string() && !username->is_null()) {
    return std::nullopt;
  }
  Credentials credentials{url->get<std::string>(), "", secret->get<std::string>()};
  if (username != object->end() && username->is_string()) {
    credentials.Username = username->get<std::string>();
  }
  return credentials;
}

// Gives all entries or none: one user name that is not a string refuses the whole answer. An empty
// object is a valid answer and gives an empty map.
std::optional<std::map<std::string, std::string>> entriesFrom(std::string_view output) {
  const auto object = parsedObject(output);
  if (!object) return std::nullopt;
  std::map<std::string, std::string> entries;
  for (const auto& [url, username] : object->items()) {
    if (!username.is_string()) return std::nullopt;
    entries.emplace(url, username.get<std::string>());
  }
  return entries;
}

std::vector<std::string> withoutToken(std::vector<std::string> environment) {
  std::erase_if(environment,
                [](const std::string& entry) { return entry.starts_with(kTokenVariable); });
  return environment;
}

}  // namespace

CredentialHelper::CredentialHelper(std::string program, std::vector<std::string> environment,
                                   std::chrono::milliseconds timeout)
    : program_(std::move(program)),
      environment_(withoutToken(std::move(environment))),
      timeout_(timeout) {}

Result<void> CredentialHelper::Store(const Credentials& credentials) const {
  if (auto problem = credentialsProblem(credentials)) return std::unexpected(failed(*problem));
  auto reply = run("store", storeInput(credentials));
  // No reply means that runProgram gave no outcome. A helper that ran and reported failure does
  // give a reply, which is judged by its exit status below.
  if (!reply) return std::unexpected(reply.error());
  if (reply->exitStatus != 0)
    return std::unexpected(failedWith("could not store the token", *reply));
  return {};
}

Result<std::optional<Credentials>> CredentialHelper::Get(std::string_view serverURL) const {
  if (auto problem = urlProblem(serverURL)) return std::unexpected(failed(*problem));
  auto reply = run("get", std::string(serverURL));
  if (!reply) return std::unexpected(reply.error());
  // Both conditions are needed: the same words with exit status 0 go on to the parser and end as
  // an error. Trimming allows for the newline a helper may print after them.
  if (reply->exitStatus != 0 && trimmed(reply->output) == kCredentialsNotFound) {
    return std::nullopt;
  }
  if (reply->exitStatus != 0)
    return std::unexpected(failedWith("could not read the token", *reply));
  // The reply itself is never quoted: it may hold the token.
  auto credentials = credentialsFrom(reply->output);
  if (!credentials) return std::unexpected(failed("its answer to get is not the credentials"));
  if (credentials->ServerURL != serverURL) {
    return std::unexpected(failed("it answered for " + text::Quoted(credentials->ServerURL) +
                                  " when asked for " + text::Quoted(serverURL)));
  }
  // Comes after the URL check, so an empty Secret in a reply for another URL is still an error.
  if (credentials->Secret.empty()) return std::nullopt;
  return credentials;
}

Result<void> CredentialHelper::Erase(std::string_view serverURL) const {
  if (auto problem = urlProblem(serverURL)) return std::unexpected(failed(*problem));
  auto reply = run("erase", std::string(serverURL));
  if (!reply) return std::unexpected(reply.error());
  // Exit status 0 is enough, whatever was printed; any other status needs the exact not-found
  // words to count as success.
  if (reply->exitStatus == 0) return {};
  if (trimmed(reply->output) == kCredentialsNotFound) return {};
  return std::unexpected(failedWith("could not erase the token", *reply));
}

Result<std::map<std::string, std::string>> CredentialHelper::List() const {
  auto reply = run("list", "");
  if (!reply) return std::unexpected(reply.error());
  if (reply->exitStatus != 0)
    return std::unexpected(failedWith("could not list its entries", *reply));
  auto entries = entriesFrom(reply->output);
  if (!entries) {
    // Unlike the reply to get, this one may be quoted: in the protocol a list holds URLs and user
    // names, not secrets.
    return std::unexpected(failed("its answer to list is not a list of entries: " +
                                  text::Quoted(trimmed(reply->output))));
  }
  return std::move(*entries);
}

// The one place where a process is started, so all operations share the filtered environment, the
// timeout and the limit, which is 65536 bytes for each of the two output streams.
Result<platform::ProgramOutcome> CredentialHelper::run(std::string_view operation,
                                                       std::string input) const {
  const platform::ProgramRun programRun{
      .program = program_,
      .arguments = {std::string(operation)},
      .environment = environment_,
      .input = std::move(input),
      .timeout = timeout_,
      .outputLimit = kCredentialHelperOutputLimit,
      .errorLimit = kCredentialHelperOutputLimit,
  };
  auto outcome = platform::runProgram(programRun);
  if (!outcome) return std::unexpected("credential helper " + outcome.error());
  return outcome;
}

// Only the program name is escaped here. The text in what goes in as it stands, so callers must
// quote foreign text before passing it.
std::string CredentialHelper::failed(std::string_view what) const {
  return "credential helper " + text::Quoted(program_) + ": " + std::string(what);
}

namespace {

// The signal a helper's runtime reports it crashed on, as a program in Go prints it before
// exiting with status 2 ("[signal SIGSEGV: segmentation violation ..."), or nothing.
std::optional<std::string> reportedSignal(const platform::ProgramOutcome& reply) {
  constexpr std::string_view kReport = "\n[signal SIG";
  if (reply.exitStatus != 2) return std::nullopt;
  const auto at = reply.errors.find(kReport);
  if (at == std::string::npos) return std::nullopt;
  const auto name = reply.errors.find("SIG", at);
  const auto end = reply.errors.find_first_of(": \n]", name);
  if (end == std::string::npos) return std::nullopt;
  return reply.errors.substr(name, end - name);
}

// What a crash of the helper most likely means, where that is known: the Secret Service helper
// dereferences the missing secret a locked keyring gives it.
std::string crashCause(std::string_view program, bool segmentationFault) {
  const auto slash = program.find_last_of('/');
  const auto name = slash == std::string_view::npos ? program : program.substr(slash + 1);
  if (segmentationFault && name == "docker-credential-secretservice") {
    return " (a locked keyring makes this helper crash)";
  }
  return "";
}

// A helper that died of a signal, or whose runtime reports one, said so; nothing otherwise.
std::optional<std::string> crashed(std::string_view program, const platform::ProgramOutcome& reply,
                                   std::string_view said) {
  constexpr int kSegmentationFault = 11;  // SIGSEGV, the same number on Linux and macOS
  if (reply.signal != 0) {
    return "it was killed by signal " + std::to_string(reply.signal) +
           crashCause(program, reply.signal == kSegmentationFault) +
           (said.empty() ? "" : ": " + text::Quoted(said));
  }
  if (auto name = reportedSignal(reply)) {
    return "it crashed on " + *name + crashCause(program, *name == "SIGSEGV");
  }
  return std::nullopt;
}

}  // namespace

// The helper's own words where it gave some (the protocol puts them on standard output; a
// crashing helper only writes to standard error), else how it ended.
std::string CredentialHelper::failedWith(std::string_view what,
                                         const platform::ProgramOutcome& reply) const {
  std::string_view said = trimmed(reply.output);
  if (said.empty()) said = trimmed(reply.errors);
  if (auto crash = crashed(program_, reply, said)) return failed(std::string(what) + ": " + *crash);
  std::string detail = said.empty() ? "" : text::Quoted(said);
  if (said.empty()) detail = "exit status " + std::to_string(reply.exitStatus) + " and no message";
  return failed(std::string(what) + ": " + detail);
}

}  // namespace cmd::client
