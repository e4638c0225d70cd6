// A scripted credential helper for tests: speaks the protocol of the real helpers (store, get,
// erase, list) over a JSON file instead of a keychain, and misbehaves on request. What it is
// told, and the names of its environment variables, are described in fake_credential_helper.h.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tests/support/fake_credential_helper.h"

// POSIX has the program declare this itself. logCall() walks it up to its closing null pointer.
extern char** environ;

namespace {

using Json = nlohmann::json;
namespace names = test_support::fake_credential_helper;

// An unset variable and an empty one both read as "", so callers test empty() to learn that a
// setting was not given.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// The behaviour asked for this operation: "behaviour" applies to every operation,
// "operation:behaviour,..." to the operations named.
std::string behaviourFor(const std::string& operation) {
  // The whole list is searched before the general behaviour is returned, so one named for the
  // operation wins wherever it stands: "hang,get:fail" gives "fail" for get and "hang" for store.
  std::istringstream list(variable(names::kBehaviourVariable));
  std::string item, general;
  while (std::getline(list, item, ',')) {
    const auto colon = item.find(':');
    if (colon == std::string::npos) general = item;
    if (colon != std::string::npos && item.substr(0, colon) == operation) {
      return item.substr(colon + 1);
    }
  }
  return general;
}

// Reads to the end of the input, so it returns once the caller has closed its end. Nothing is
// trimmed: a newline after a URL would become part of the key.
std::string readInput() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

Json loadStore() {
  std::ifstream file(variable(names::kFileVariable));
  // With exceptions off, a missing, empty or broken file parses to a discarded value. That is no
  // object, so the next line starts an empty store and the first call needs no file.
  Json store = Json::parse(file, nullptr, false);
  if (!store.is_object()) store = Json::object();
  if (!store.contains("entries")) store["entries"] = Json::object();
  if (!store.contains("stores")) store["stores"] = 0;
  if (!store.contains("gets")) store["gets"] = 0;
  return store;
}

void saveStore(const Json& store) {
  std::ofstream(variable(names::kFileVariable)) << store.dump(1) << '\n';
}

// Arguments and environment, so a test can show that no secret travelled there.
void logCall(int argc, char** argv) {
  const std::string path = variable(names::kLogVariable);
  if (path.empty()) return;
  // Appending keeps the calls of one test together, since each call is a process of its own.
  std::ofstream log(path, std::ios::app);
  for (int i = 0; i < argc; ++i) log << "argument " << argv[i] << '\n';
  for (char** entry = environ; *entry != nullptr; ++entry) log << "environment " << *entry << '\n';
}

int notFound() {
  std::cout << names::kNotFound << '\n';
  return 1;
}

// Counts one more operation of a kind that has a limit; false once the limit is reached.
bool withinLimit(Json& saved, const char* counter, const char* limitVariable) {
  // With a limit of "2" the counter goes from 0 to 1 and from 1 to 2; the third call finds 2 >= 2
  // and fails.
  const std::string limit = variable(limitVariable);
  if (limit.empty()) return true;
  if (saved[counter].get<int>() >= std::stoi(limit)) {
    std::cout << "scripted failure after " << limit << " " << counter << "\n";
    return false;
  }
  saved[counter] = saved[counter].get<int>() + 1;
  // Saved here because get() writes nothing itself, and the count has to reach the next process.
  saveStore(saved);
  return true;
}

// A malformed request is refused before withinLimit(), so it uses up none of the allowed stores. A
// missing Username is kept as an empty one.
int store() {
  const Json request = Json::parse(readInput(), nullptr, false);
  if (!request.is_object() || !request.contains("ServerURL") || !request.contains("Secret")) {
    std::cout << "bad store request\n";
    return 1;
  }
  Json saved = loadStore();
  if (!withinLimit(saved, "stores", names::kStoreLimitVariable)) return 1;
  saved["entries"][request["ServerURL"].get<std::string>()] = {
      {"Username", request.value("Username", "")}, {"Secret", request["Secret"]}};
  saveStore(saved);
  return 0;
}

// The limit is counted before the lookup, so a get that finds nothing counts too. "empty-secret"
// answers before the lookup and needs no entry.
int get(const std::string& behaviour) {
  const std::string url = readInput();
  Json saved = loadStore();
  if (!withinLimit(saved, "gets", names::kGetLimitVariable)) return 1;
  if (behaviour == "empty-secret") {
    std::cout << Json{{"ServerURL", url}, {"Username", ""}, {"Secret", ""}}.dump() << '\n';
    return 0;
  }
  if (!saved["entries"].contains(url)) return notFound();
  const Json& entry = saved["entries"][url];
  const std::string answeredURL = behaviour == "other-url" ? url + "/other" : url;
  std::cout << Json{{"ServerURL", answeredURL},
                    {"Username", entry["Username"]},
                    {"Secret", entry["Secret"]}}
                   .dump()
            << '\n';
  return 0;
}

int erase() {
  const std::string url = readInput();
  Json saved = loadStore();
  if (saved["entries"].erase(url) == 0) return notFound();
  saveStore(saved);
  return 0;
}

// Lists user names by URL; the secrets stay out of the answer.
int list() {
  const Json saved = loadStore();
  Json listing = Json::object();
  for (const auto& [url, entry] : saved["entries"].items()) listing[url] = entry["Username"];
  std::cout << listing.dump() << '\n';
  return 0;
}

int printOpenDescriptors() {
  for (int descriptor = 0; descriptor < 1024; ++descriptor) {
    // F_GETFD fails on a number that is not open, which makes it a probe without side effects.
    if (fcntl(descriptor, F_GETFD) != -1) std::cout << descriptor << '\n';
  }
  return 0;
}

int say(std::ostream& stream, std::string_view text, int status) {
  stream << text << '\n';
  return status;
}

// 16 blocks of 64 KiB make 1 MiB. A pipe commonly holds far less, so the helper blocks until its
// caller reads.
int flood() {
  const std::string block(64 * 1024, 'x');
  for (int i = 0; i < 16; ++i) std::cout << block;
  return 0;
}

[[noreturn]] void crash() {
  std::cerr << "fatal error: scripted crash\n" << std::flush;
  signal(SIGABRT, SIG_DFL);
  abort();
}

// The Secret Service helper with a locked keyring: libsecret's complaint, then SIGSEGV.
[[noreturn]] void segmentationFault() {
  std::cerr << "(process:1): libsecret-CRITICAL **: secret_value_get: assertion 'value' failed\n"
            << std::flush;
  // An ignored signal stays ignored across exec, and a sanitizer may have set its own handler.
  // With the default action the process dies of the signal, and the caller sees that in its
  // status.
  signal(SIGSEGV, SIG_DFL);
  raise(SIGSEGV);
  abort();
}

// The same crash caught by a Go program's runtime, which reports it and exits with status 2.
int runtimeCrash() {
  std::cerr << "fatal error: unexpected signal during runtime execution\n"
               "[signal SIGSEGV: segmentation violation code=0x1 addr=0x0 pc=0x0]\n\n"
               "runtime stack:\nruntime.throw()\n";
  return 2;
}

[[noreturn]] void hang() {
  while (true) pause();
}

// A behaviour that replaces the operation, or -1 when the operation is to run.
int misbehave(const std::string& operation, const std::string& behaviour) {
  if (behaviour == "fail") return say(std::cout, "scripted failure", 1);
  if (behaviour == "fail-on-stderr") return say(std::cerr, "scripted failure on stderr", 1);
  if (behaviour == "fail-silently") return 3;
  if (behaviour == "garbage") return say(std::cout, "\x1b[2J<html>not json", 0);
  if (behaviour == "exit-early") return 0;
  if (behaviour == "fds") return printOpenDescriptors();
  if (behaviour == "flood") return flood();
  if (behaviour == "crash") crash();
  if (behaviour == "segfault") segmentationFault();
  if (behaviour == "runtime-crash") return runtimeCrash();
  if (behaviour == "hang") hang();
  if (behaviour == "locked" && operation == "store") {
    return say(std::cout, names::kLockedMessage, 1);
  }
  if (behaviour == "locked" && operation == "get") {
    // The input is drained first, as in a get that runs, so the caller can finish writing its URL.
    readInput();
    return notFound();
  }
  // Also reached for "other-url" and "empty-secret", which get() handles itself, and for a name
  // not known here.
  return -1;
}

int serve(const std::string& operation) {
  const std::string behaviour = behaviourFor(operation);
  if (const int status = misbehave(operation, behaviour); status >= 0) return status;
  if (operation == "store") return store();
  if (operation == "get") return get(behaviour);
  if (operation == "erase") return erase();
  if (operation == "list") return list();
  std::cout << "Usage: fake-credential-helper <store|get|erase|list>\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  logCall(argc, argv);
  // Any other number of arguments gives an empty operation, which ends at the usage line unless a
  // general behaviour replaces it.
  const int status = serve(argc == 2 ? argv[1] : "");
  std::cout.flush();
  return status;
}
