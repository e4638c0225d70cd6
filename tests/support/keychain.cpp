#include "tests/support/keychain.h"

#include <signal.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kStartWait{15};
constexpr std::chrono::seconds kStopWait{5};

std::string entry(std::string_view name, const fs::path& value) {
  return std::string(name) + "=" + value.string();
}

void makePrivateFolder(const fs::path& path) {
  fs::create_directories(path);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

std::string how(const Outcome& outcome) {
  if (outcome.signal != 0) return "signal " + std::to_string(outcome.signal);
  return "status " + std::to_string(outcome.status);
}

// Runs one step of setting up; a failure throws with everything the step printed.
Outcome runStep(const std::string& what, std::vector<std::string> args,
                const std::vector<std::string>& environment, std::string_view input = "") {
  Outcome outcome = run(std::move(args), environment, input);
  if (outcome.status != 0) {
    throw std::runtime_error(what + " failed (" + how(outcome) + "): " + outcome.err + outcome.out);
  }
  return outcome;
}

// Waits until ready() holds, while the daemon that should make it hold runs.
void waitUntil(const std::string& what, const Process& daemon, const std::function<bool()>& ready) {
  const auto deadline = Clock::now() + kStartWait;
  while (!ready()) {
    if (!daemon.running()) throw std::runtime_error(what + ": it ended: " + daemon.errorsSoFar());
    if (Clock::now() > deadline) {
      throw std::runtime_error(what + ": not ready within 15 s: " + daemon.errorsSoFar());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Asks the daemon to end, and kills it (through Process) when it does not in time.
void stop(std::optional<Process>& daemon) {
  if (!daemon) return;
  daemon->signal(SIGTERM);
  const auto deadline = Clock::now() + kStopWait;
  while (daemon->running() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  daemon.reset();
}

// A session bus that starts no service on demand (it names no service folders): a helper that
// asks before the keyring is up fails instead of starting a second keyring, and the keyring's
// unlock prompt, which would wait for a display, cannot be started.
std::string busConfiguration(const fs::path& socketFolder) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:dir=" +
         socketFolder.string() +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

}  // namespace

SecretServiceKeyring::SecretServiceKeyring() : folder_("korvanta-keyring") {
  for (const char* name : {"home", "data", "config", "cache", "run"}) {
    makePrivateFolder(folder_ / name);
  }
  environment_ = {
      searchPathEntry(),
      entry("HOME", folder_ / "home"),
      entry("XDG_DATA_HOME", folder_ / "data"),
      entry("XDG_CONFIG_HOME", folder_ / "config"),
      entry("XDG_CACHE_HOME", folder_ / "cache"),
      entry("XDG_RUNTIME_DIR", folder_ / "run"),
  };
  startBus();
  startKeyring();
  waitForSecretService();
}

SecretServiceKeyring::~SecretServiceKeyring() {
  stop(keyring_);
  stop(bus_);
}

void SecretServiceKeyring::startBus() {
  writeFile(folder_ / "bus.conf", busConfiguration(folder_ / "run"));
  bus_.emplace(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + (folder_ / "bus.conf").string(),
                               "--nofork", "--print-address=1"},
      environment_);
  waitUntil("the session bus (dbus-daemon)", *bus_,
            [this] { return bus_->outputSoFar().find('\n') != std::string::npos; });
  const std::string output = bus_->outputSoFar();
  environment_.push_back("DBUS_SESSION_BUS_ADDRESS=" + output.substr(0, output.find('\n')));
}

// The password comes on standard input, so the login keyring is made and unlocked with it.
void SecretServiceKeyring::startKeyring() {
  keyring_.emplace(std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock",
                                            "--components=secrets"},
                   environment_, "throw-away keyring password");
}

void SecretServiceKeyring::waitForSecretService() const {
  const std::vector<std::string> ask{"dbus-send",
                                     "--session",
                                     "--dest=org.freedesktop.DBus",
                                     "--print-reply",
                                     "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus.NameHasOwner",
                                     "string:org.freedesktop.secrets"};
  waitUntil("the Secret Service (gnome-keyring-daemon)", *keyring_,
            [&] { return run(ask, environment_).out.find("boolean true") != std::string::npos; });
}

void SecretServiceKeyring::lock() const {
  const Outcome outcome =
      runStep("locking the login keyring",
              {"dbus-send", "--session", "--dest=org.freedesktop.secrets", "--print-reply",
               "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
               "array:objpath:/org/freedesktop/secrets/collection/login"},
              environment_);
  if (outcome.out.find("/org/freedesktop/secrets/collection/login") == std::string::npos) {
    throw std::runtime_error("locking the login keyring: it was not locked: " + outcome.out);
  }
}

PassStore::PassStore() : folder_("korvanta-pass") {
  makePrivateFolder(folder_ / "home");
  makePrivateFolder(folder_ / "gnupg");
  environment_ = {
      searchPathEntry(),
      entry("HOME", folder_ / "home"),
      entry("GNUPGHOME", folder_ / "gnupg"),
      entry("PASSWORD_STORE_DIR", storeFolder()),
  };
  try {
    runStep("pass init", {"pass", "init", makeKey()}, environment_);
  } catch (...) {
    stopAgent();
    throw;
  }
}

PassStore::~PassStore() { stopAgent(); }

// GnuPG starts its agent as a daemon of its own (it forks even when told not to detach), so it
// is ended through GnuPG: the orphan is then reaped by the system's first process.
void PassStore::stopAgent() const {
  run({"gpgconf", "--kill", "gpg-agent"}, environment_);
  // Where the system gives each user a runtime folder, the agent's sockets were made there.
  run({"gpgconf", "--remove-socketdir"}, environment_);
}

// A key without a passphrase, so nothing ever asks for one; its fingerprint.
std::string PassStore::makeKey() const {
  runStep("making a GnuPG key",
          {"gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key",
           "Korvanta Test <test@korvanta.invalid>", "future-default", "default", "never"},
          environment_);
  const Outcome listing =
      runStep("listing the GnuPG key", {"gpg", "--batch", "--with-colons", "--list-secret-keys"},
              environment_);
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("fpr:")) continue;
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 10; ++i) std::getline(fields, field, ':');
    return field;
  }
  throw std::runtime_error("listing the GnuPG key: no fingerprint in: " + listing.out);
}

}  // namespace test_support
