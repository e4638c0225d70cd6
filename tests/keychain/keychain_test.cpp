// The credential helpers Debian ships, run by the client's protocol code against real keychains
// of the test's own: what they keep, what they give back, what they say when nothing is kept
// or the keychain is locked, and that the token is never in the keychain's files in the clear.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pkg/credential_helper/credential_helper.h"
#include "tests/support/files.h"
#include "tests/support/keychain.h"

namespace {

using credential_helper::CredentialHelper;
using credential_helper::Credentials;
using test_support::anyFileHolds;

constexpr const char* kURL = "http://127.0.0.1:8484";
constexpr const char* kOtherURL = "https://acme.korvanta.io/";
constexpr const char* kToken = "kv1_5be0c41f9d2a7e63";

Credentials credentials(std::string url, std::string secret) {
  return Credentials{std::move(url), "korvanta", std::move(secret)};
}

std::optional<std::string> secretOf(const CredentialHelper& helper, const std::string& url) {
  const auto got = helper.Get(url);
  EXPECT_TRUE(got) << got.error().Message();
  if (!got || !*got) return std::nullopt;
  EXPECT_EQ((*got)->ServerURL, url);
  EXPECT_EQ((*got)->Username, "korvanta");
  return (*got)->Secret;
}

// Store, replace, get, list, erase and the not-found answers, through the protocol client.
void storesGetsListsAndErases(const CredentialHelper& helper) {
  ASSERT_TRUE(helper.Store(credentials(kURL, "kv1_replaced_soon")));
  ASSERT_TRUE(helper.Store(credentials(kURL, kToken)));
  ASSERT_TRUE(helper.Store(credentials(kOtherURL, "kv1_other")));
  EXPECT_EQ(secretOf(helper, kURL), kToken);
  EXPECT_EQ(secretOf(helper, kOtherURL), "kv1_other");

  const auto listed = helper.List();
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_EQ(listed->count(kURL), 1u);
  EXPECT_EQ(listed->count(kOtherURL), 1u);

  const auto erased = helper.Erase(kURL);
  ASSERT_TRUE(erased) << erased.error().Message();
  EXPECT_EQ(secretOf(helper, kURL), std::nullopt);
  EXPECT_EQ(secretOf(helper, "https://never.korvanta.io"), std::nullopt);
  EXPECT_EQ(secretOf(helper, kOtherURL), "kv1_other");
  const auto after = helper.List();
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_EQ(after->count(kURL), 0u);
}

// Whether any file under folder holds text as it is.
TEST(SecretServiceHelper, KeepsTokensInTheKeyring) {
  test_support::SecretServiceKeyring keyring;
  const CredentialHelper helper("docker-credential-secretservice", keyring.environment());
  ASSERT_NO_FATAL_FAILURE(storesGetsListsAndErases(helper));
  // Erasing what is not kept: the helper says nothing is wrong.
  EXPECT_TRUE(helper.Erase(kURL));
  EXPECT_FALSE(anyFileHolds(keyring.dataFolder(), "kv1_other"));
}

// A keyring locked after a restart refuses to store, in its own words. Reading it gives no
// token: docker-credential-secretservice 0.6 crashes there (its runtime reports a SIGSEGV),
// which comes back as one line naming the locked keyring.
TEST(SecretServiceHelper, ALockedKeyringSaysSoInItsOwnWords) {
  test_support::SecretServiceKeyring keyring;
  const CredentialHelper helper("docker-credential-secretservice", keyring.environment());
  ASSERT_TRUE(helper.Store(credentials(kURL, kToken)));
  keyring.lock();
  const auto stored = helper.Store(credentials(kOtherURL, "kv1_other"));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().Message(),
            "credential helper \"docker-credential-secretservice\": could not store the token: "
            "\"Cannot create an item in a locked collection\"");

  const auto got = helper.Get(kURL);
  if (got) {
    EXPECT_FALSE(*got) << "a locked keyring gave its secret";
  } else {
    EXPECT_EQ(got.error().Message(),
              "credential helper \"docker-credential-secretservice\": could not read the token: "
              "it crashed on SIGSEGV (a locked keyring makes this helper crash)");
  }
}

TEST(PassHelper, KeepsTokensInThePasswordStore) {
  test_support::PassStore store;
  const CredentialHelper helper("docker-credential-pass", store.environment());
  ASSERT_NO_FATAL_FAILURE(storesGetsListsAndErases(helper));
  EXPECT_FALSE(anyFileHolds(store.storeFolder(), "kv1_other"));
}

// docker-credential-pass 0.6 fails to erase an entry it does not keep, in pass's words; callers
// that may erase a missing entry ask with Get first.
TEST(PassHelper, ErasingWhatIsNotKeptFailsInPasssWords) {
  test_support::PassStore store;
  const CredentialHelper helper("docker-credential-pass", store.environment());
  ASSERT_TRUE(helper.Store(credentials(kOtherURL, "kv1_other")));
  const auto erased = helper.Erase(kURL);
  ASSERT_FALSE(erased);
  EXPECT_TRUE(erased.error().Message().starts_with(
      "credential helper \"docker-credential-pass\": could not erase the token: \""))
      << erased.error().Message();
  EXPECT_NE(erased.error().Message().find("is not in the password store"), std::string::npos)
      << erased.error().Message();
  EXPECT_EQ(secretOf(helper, kOtherURL), "kv1_other");
}

}  // namespace
