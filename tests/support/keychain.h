#pragma once

// Test support: real keychains for the credential helpers Debian ships, private to one test,
// headless (no desktop, no terminal, root in a container included) and gone with the value.
// Link tests_support_keychain.
//
//   SecretServiceKeyring  a D-Bus session bus of its own with gnome-keyring-daemon's Secret
//                         Service on it, the login keyring unlocked with a throw-away password:
//                         for docker-credential-secretservice.
//   PassStore             a throw-away GnuPG key without a passphrase and a password store
//                         initialised for it: for docker-credential-pass.
//
//   test_support::SecretServiceKeyring keyring;
//   cmd::client::CredentialHelper helper("docker-credential-secretservice", keyring.environment());
//
// environment() holds the NAME=value entries a helper, or a client that runs one, needs to reach
// the keychain and nothing else of the user's: PATH and a HOME of its own among them. Every
// daemon is stopped when the value goes. Setting up throws
// std::runtime_error naming the step that failed and what it printed; nothing is skipped.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace test_support {

class SecretServiceKeyring {
 public:
  SecretServiceKeyring();
  ~SecretServiceKeyring();
  SecretServiceKeyring(const SecretServiceKeyring&) = delete;
  SecretServiceKeyring& operator=(const SecretServiceKeyring&) = delete;

  const std::vector<std::string>& environment() const { return environment_; }
  // Where the keyring keeps its files (the encrypted login keyring among them).
  std::filesystem::path dataFolder() const { return folder_ / "data"; }
  // Locks the login keyring, as it is after a restart until the user unlocks it; nothing can
  // unlock it again, since no prompt can be shown.
  void lock() const;

 private:
  void startBus();
  void startKeyring();
  void waitForSecretService() const;

  TempDir folder_;
  std::vector<std::string> environment_;
  std::optional<Process> bus_;
  std::optional<Process> keyring_;
};

class PassStore {
 public:
  PassStore();
  ~PassStore();
  PassStore(const PassStore&) = delete;
  PassStore& operator=(const PassStore&) = delete;

  const std::vector<std::string>& environment() const { return environment_; }
  // The password store's folder: one encrypted file per entry.
  std::filesystem::path storeFolder() const { return folder_ / "password-store"; }

 private:
  std::string makeKey() const;
  void stopAgent() const;

  TempDir folder_;
  std::vector<std::string> environment_;
};

}  // namespace test_support
