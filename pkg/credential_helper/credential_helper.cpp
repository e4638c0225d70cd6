#include "pkg/credential_helper/credential_helper.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "pkg/credential_helper/protocol.h"
#include "pkg/text/text.h"

namespace credential_helper {
namespace {

constexpr std::string_view kTokenVariable = "KORVANTA_TOKEN=";

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Why a URL cannot be handed to a helper unchanged, or nothing. The helpers read the URL of get
// and erase as a line with surrounding white space trimmed, and JSON carries only valid UTF-8.
std::optional<std::string> urlProblem(std::string_view url) {
  if (url.empty()) return "no URL given";
  if (text::FindInvalidUtf8(url)) return "the URL " + text::Quoted(url) + " is not valid UTF-8";
  const bool control = std::any_of(url.begin(), url.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
  });
  if (control) return "the URL " + text::Quoted(url) + " holds a control character";
  if (trimmed(url).size() != url.size()) {
    return "the URL " + text::Quoted(url) + " begins or ends with white space";
  }
  return std::nullopt;
}

std::optional<std::string> credentialsProblem(const Credentials& credentials) {
  if (auto problem = urlProblem(credentials.ServerURL)) return problem;
  if (credentials.Secret.empty()) return "no token to store";
  if (text::FindInvalidUtf8(credentials.Secret)) return "the token is not valid UTF-8";
  if (text::FindInvalidUtf8(credentials.Username)) {
    return "the user name " + text::Quoted(credentials.Username) + " is not valid UTF-8";
  }
  return std::nullopt;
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

errors::Result<void> CredentialHelper::Store(const Credentials& credentials) const {
  if (auto problem = credentialsProblem(credentials))
    return errors::Failure(errors::Error(failed(*problem)));
  auto reply = run("store", EncodeCredentials(credentials));
  if (!reply) return errors::Failure(reply.error());
  if (reply->status != 0)
    return errors::Failure(errors::Error(failedWith("could not store the token", *reply)));
  return {};
}

errors::Result<std::optional<Credentials>> CredentialHelper::Get(std::string_view serverURL) const {
  if (auto problem = urlProblem(serverURL)) return errors::Failure(errors::Error(failed(*problem)));
  auto reply = run("get", std::string(serverURL));
  if (!reply) return errors::Failure(reply.error());
  if (reply->status != 0 && trimmed(reply->out) == kCredentialsNotFound) {
    return std::nullopt;
  }
  if (reply->status != 0)
    return errors::Failure(errors::Error(failedWith("could not read the token", *reply)));
  // The reply itself is never quoted: it may hold the token.
  auto credentials = DecodeCredentials(reply->out);
  if (!credentials)
    return errors::Failure(errors::Error(failed("its answer to get is not the credentials")));
  if (credentials->ServerURL != serverURL) {
    return errors::Failure(
        errors::Error(failed("it answered for " + text::Quoted(credentials->ServerURL) +
                             " when asked for " + text::Quoted(serverURL))));
  }
  if (credentials->Secret.empty()) return std::nullopt;
  return credentials;
}

errors::Result<void> CredentialHelper::Erase(std::string_view serverURL) const {
  if (auto problem = urlProblem(serverURL)) return errors::Failure(errors::Error(failed(*problem)));
  auto reply = run("erase", std::string(serverURL));
  if (!reply) return errors::Failure(reply.error());
  if (reply->status == 0) return {};
  if (trimmed(reply->out) == kCredentialsNotFound) return {};
  return errors::Failure(errors::Error(failedWith("could not erase the token", *reply)));
}

errors::Result<std::map<std::string, std::string>> CredentialHelper::List() const {
  auto reply = run("list", "");
  if (!reply) return errors::Failure(reply.error());
  if (reply->status != 0)
    return errors::Failure(errors::Error(failedWith("could not list its entries", *reply)));
  auto entries = DecodeEntries(reply->out);
  if (!entries) {
    return errors::Failure(errors::Error(failed("its answer to list is not a list of entries: " +
                                                text::Quoted(trimmed(reply->out)))));
  }
  return std::move(*entries);
}

errors::Result<process::Outcome> CredentialHelper::run(std::string_view operation,
                                                       std::string input) const {
  const process::ProgramRun programRun{
      .program = program_,
      .arguments = {std::string(operation)},
      .environment = environment_,
      .input = std::move(input),
      .timeout = timeout_,
      .outputLimit = kCredentialHelperOutputLimit,
      .errorLimit = kCredentialHelperOutputLimit,
  };
  auto outcome = process::RunProgram(programRun);
  if (!outcome)
    return errors::Failure(errors::Error("credential helper " + outcome.error().Message()));
  return outcome;
}

std::string CredentialHelper::failed(std::string_view what) const {
  return "credential helper " + text::Quoted(program_) + ": " + std::string(what);
}

namespace {

// The signal a helper's runtime reports it crashed on, as a program in Go prints it before
// exiting with status 2 ("[signal SIGSEGV: segmentation violation ..."), or nothing.
std::optional<std::string> reportedSignal(const process::Outcome& reply) {
  constexpr std::string_view kReport = "\n[signal SIG";
  if (reply.status != 2) return std::nullopt;
  const auto at = reply.err.find(kReport);
  if (at == std::string::npos) return std::nullopt;
  const auto name = reply.err.find("SIG", at);
  const auto end = reply.err.find_first_of(": \n]", name);
  if (end == std::string::npos) return std::nullopt;
  return reply.err.substr(name, end - name);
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
std::optional<std::string> crashed(std::string_view program, const process::Outcome& reply,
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
                                         const process::Outcome& reply) const {
  std::string_view said = trimmed(reply.out);
  if (said.empty()) said = trimmed(reply.err);
  if (auto crash = crashed(program_, reply, said)) return failed(std::string(what) + ": " + *crash);
  std::string detail = said.empty() ? "" : text::Quoted(said);
  if (said.empty()) detail = "exit status " + std::to_string(reply.status) + " and no message";
  return failed(std::string(what) + ": " + detail);
}

}  // namespace credential_helper
