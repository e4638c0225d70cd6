// The built client with the credential helpers Debian ships, each on a keychain of the test's
// own, against the built korvanta-devservice: a login whose token only the keychain holds,
// whoami through it, the token moved back into the file and into the keychain again, and
// `config remove` erasing it. With the Secret Service, a locked keyring too.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cmd/cli/config.h"
#include "pkg/credential_helper/credential_helper.h"
#include "tests/support/devservice.h"
#include "tests/support/files.h"
#include "tests/support/keychain.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using credential_helper::CredentialHelper;
using test_support::anyFileHolds;
using test_support::Outcome;

constexpr const char* kIdentity = "user: developer@korvanta.local\nworkspace: local\n";

// Whether any file under folder holds text as it is.
// The client and the service, with one helper on one keychain.
class Session {
 public:
  Session(std::string helper, const std::vector<std::string>& keychainEnvironment)
      : helper_(std::move(helper)), environment_(keychainEnvironment) {
    for (auto& option : test_support::sanitizerOptions()) environment_.push_back(option);
    for (const auto& entry : environment_) {
      if (entry.starts_with("HOME=")) home_ = entry.substr(5);
    }
  }

  Outcome korvanta(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), KORVANTA_BINARY);
    return test_support::run(std::move(args), environment_, input);
  }

  // What the helper keeps for url, "" for nothing.
  std::string kept(const std::string& url) const {
    const auto got = CredentialHelper(helper_, environment_).Get(url);
    EXPECT_TRUE(got) << got.error().Message();
    return got && *got ? (*got)->Secret : "";
  }

  std::string configText() const {
    return test_support::readFile(home_ / ".korvantarc").value_or("(no file)");
  }

  // The token the file holds for url.
  std::string fileToken(const std::string& url) const {
    const auto config = cmd::client::parseConfig(configText());
    EXPECT_TRUE(config) << config.error();
    if (!config || !config->Endpoints.contains(url) || !config->Endpoints.at(url)) return "";
    return config->Endpoints.at(url)->Token;
  }

  const fs::path& home() const { return home_; }
  const std::string& helper() const { return helper_; }

 private:
  std::string helper_;
  std::vector<std::string> environment_;
  fs::path home_;
};

// Login with the helper set, whoami through it, the token moved out and in again, and removed;
// the token is never in the client's files and never in the clear in keychainFolder.
void keepsTheTokenInTheKeychain(const Session& session, const fs::path& keychainFolder) {
  const test_support::DevService service(DEVSERVICE_BINARY);
  const std::string url = service.url();

  Outcome set = session.korvanta({"config", "credential-helper", session.helper()});
  ASSERT_EQ(set.status, 0) << set.out;
  EXPECT_EQ(set.out, "Using credential helper " + session.helper() +
                         ": 0 tokens moved out of the config file\n");

  Outcome login = session.korvanta({"-e", url, "login"}, service.pasteToken() + "\n");
  ASSERT_EQ(login.status, 0) << login.out;
  EXPECT_TRUE(login.out.ends_with(std::string("Login successful. Logged in as:\n") + kIdentity))
      << login.out;
  const std::string token = session.kept(url);
  ASSERT_TRUE(token.starts_with("kvc_")) << token;
  EXPECT_EQ(session.fileToken(url), "");
  EXPECT_FALSE(anyFileHolds(session.home(), token));
  EXPECT_FALSE(anyFileHolds(keychainFolder, token));

  Outcome whoami = session.korvanta({"whoami"});
  EXPECT_EQ(whoami.status, 0) << whoami.out;
  EXPECT_EQ(whoami.out, kIdentity);
  Outcome listed = session.korvanta({"config"});
  EXPECT_EQ(listed.status, 0) << listed.out;
  const std::string masked = std::string(token.size() - 4, '*') + token.substr(token.size() - 4);
  EXPECT_NE(listed.out.find("\nToken: " + masked + " \n"), std::string::npos) << listed.out;

  Outcome back = session.korvanta({"config", "credential-helper", "none"});
  EXPECT_EQ(back.status, 0) << back.out;
  EXPECT_EQ(back.out,
            "Tokens are kept in the config file: 1 token moved out of credential helper " +
                session.helper() + "\n");
  EXPECT_EQ(session.fileToken(url), token);
  EXPECT_EQ(session.kept(url), "");
  EXPECT_EQ(session.korvanta({"whoami"}).out, kIdentity);

  Outcome in = session.korvanta({"config", "credential-helper", session.helper()});
  EXPECT_EQ(in.status, 0) << in.out;
  EXPECT_EQ(session.fileToken(url), "");
  EXPECT_EQ(session.kept(url), token);
  EXPECT_EQ(session.korvanta({"whoami"}).out, kIdentity);

  Outcome removed = session.korvanta({"config", "remove", url});
  EXPECT_EQ(removed.status, 0) << removed.out;
  EXPECT_EQ(removed.out, "Removed endpoint " + url + "; no default endpoint is set\n");
  EXPECT_EQ(session.kept(url), "");
  EXPECT_FALSE(anyFileHolds(session.home(), token));
}

TEST(SecretServiceEndToEnd, KeepsTheTokenInTheKeyring) {
  const test_support::SecretServiceKeyring keyring;
  const Session session("docker-credential-secretservice", keyring.environment());
  keepsTheTokenInTheKeychain(session, keyring.dataFolder());
}

// A keyring locked after a restart: a login says in the helper's words that its token could
// not be kept and writes no token; a run that needs the kept token fails in one line.
TEST(SecretServiceEndToEnd, ALockedKeyringIsOneLineAndLosesNothing) {
  const test_support::SecretServiceKeyring keyring;
  const Session session("docker-credential-secretservice", keyring.environment());
  const test_support::DevService service(DEVSERVICE_BINARY);
  const std::string url = service.url();
  ASSERT_EQ(session.korvanta({"config", "credential-helper", session.helper()}).status, 0);
  Outcome first = session.korvanta({"-e", url, "login"}, service.pasteToken() + "\n");
  ASSERT_EQ(first.status, 0) << first.out;
  const std::string token = session.kept(url);
  keyring.lock();

  Outcome login = session.korvanta({"login"}, service.pasteToken() + "\n");
  EXPECT_EQ(login.status, 1);
  EXPECT_TRUE(login.out.ends_with(
      "Enter token: \nLogin failed: the service accepted the token, but it could not be kept: "
      "credential helper \"docker-credential-secretservice\": could not store the token: "
      "\"Cannot create an item in a locked collection\"\n"))
      << login.out;
  EXPECT_EQ(session.fileToken(url), "");

  // docker-credential-secretservice 0.6 crashes; a helper that said "not found" would give the
  // no-credentials line instead. Either way: one line.
  Outcome whoami = session.korvanta({"whoami"});
  EXPECT_EQ(whoami.status, 1);
  EXPECT_EQ(whoami.out.find('\n'), whoami.out.size() - 1) << whoami.out;
  EXPECT_EQ(whoami.err, "");
  EXPECT_FALSE(anyFileHolds(session.home(), token));
}

TEST(PassEndToEnd, KeepsTheTokenInThePasswordStore) {
  const test_support::PassStore store;
  const Session session("docker-credential-pass", store.environment());
  keepsTheTokenInTheKeychain(session, store.storeFolder());
}

}  // namespace
