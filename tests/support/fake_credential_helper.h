#pragma once

// Test support: a scripted credential helper and the keychain it keeps, for tests of the
// credential-helper protocol without a desktop keychain. The helper is the program
// fake_credential_helper (built with the tests; link tests_support_credential_helper to have
// its path). It keeps its entries in a JSON file and is steered by environment variables:
//
//   FAKE_CREDENTIAL_HELPER_FILE       the file it keeps entries in
//   FAKE_CREDENTIAL_HELPER_BEHAVIOUR  "B" for every operation, or "OP:B,OP:B" for some; B is
//       fail            print "scripted failure", exit 1
//       fail-on-stderr  print "scripted failure on stderr" on standard error, exit 1
//       fail-silently   exit 3, printing nothing
//       garbage         print a terminal escape and text that is not JSON, exit 0
//       other-url       get answers for the URL asked with "/other" appended
//       empty-secret    get answers with an empty Username and Secret (a missing entry, as
//                       docker-credential-pass 0.6 reports one)
//       locked          store fails with a locked Secret Service keychain's message; get says
//                       not found, as that helper does when locked
//       flood           print 1 MiB on standard output, exit 0
//       crash           print a line on standard error and abort
//       segfault        print libsecret's complaint on standard error and die of SIGSEGV
//       runtime-crash   print a Go runtime's report of a SIGSEGV and exit 2
//       hang            wait for ever without reading its input
//       exit-early      exit 0 without reading its input
//       fds             print the numbers of its open descriptors, one a line
//   FAKE_CREDENTIAL_HELPER_STORES     stores that succeed; every later one fails
//   FAKE_CREDENTIAL_HELPER_GETS       gets that succeed (found or not); every later one fails
//   FAKE_CREDENTIAL_HELPER_LOG        a file each call appends its arguments and environment to
//
// Without a behaviour it answers as the real helpers do: a missing entry on get or erase prints
// "credentials not found in native keychain" and exits 1.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/files.h"

namespace test_support {

namespace fake_credential_helper {
inline constexpr const char* kFileVariable = "FAKE_CREDENTIAL_HELPER_FILE";
inline constexpr const char* kBehaviourVariable = "FAKE_CREDENTIAL_HELPER_BEHAVIOUR";
inline constexpr const char* kStoreLimitVariable = "FAKE_CREDENTIAL_HELPER_STORES";
inline constexpr const char* kGetLimitVariable = "FAKE_CREDENTIAL_HELPER_GETS";
inline constexpr const char* kLogVariable = "FAKE_CREDENTIAL_HELPER_LOG";
inline constexpr const char* kNotFound = "credentials not found in native keychain";
inline constexpr const char* kLockedMessage = "Cannot create an item in a locked collection";
}  // namespace fake_credential_helper

// The scripted helper's keychain in a temporary folder of its own, removed when the value goes.
class FakeKeychain {
 public:
  FakeKeychain();
  FakeKeychain(const FakeKeychain&) = delete;
  FakeKeychain& operator=(const FakeKeychain&) = delete;

  // The path of the built helper.
  static std::string program();
  // The environment entries (NAME=value) that point the helper at this keychain: PATH, its
  // file and log, the behaviour and the store and get limits when given, and this process's
  // sanitizer options.
  std::vector<std::string> environment(std::string_view behaviour = "",
                                       std::optional<int> storeLimit = std::nullopt,
                                       std::optional<int> getLimit = std::nullopt) const;
  // URL to secret, as kept now.
  std::map<std::string, std::string> secrets() const;
  // Keeps an entry as a store would, without running the helper.
  void keep(const std::string& url, const std::string& secret,
            const std::string& username = "korvanta");
  // Every call's arguments and environment, one "argument X" or "environment X" a line.
  std::string log() const;

 private:
  TempDir folder_;
};

}  // namespace test_support
