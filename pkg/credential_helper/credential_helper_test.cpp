// The credential-helper protocol against the scripted helper: the four operations, what the
// helper is given (the token on its input only), and every way a helper can fail, each a
// single line that names the helper and loses nothing.
#include "pkg/credential_helper/credential_helper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "pkg/text/text.h"
#include "tests/support/fake_credential_helper.h"
#include "tests/support/files.h"

namespace credential_helper {
namespace {

using test_support::FakeKeychain;

constexpr const char* kURL = "https://acme.korvanta.io";
constexpr const char* kToken = "kv1_3f9a0c2e7b1d4865";

Credentials credentials(std::string url, std::string secret) {
  return Credentials{std::move(url), std::string(kCredentialHelperUsername), std::move(secret)};
}

// The error of a failed operation, or "" for one that succeeded.
template <typename T>
std::string errorOf(const errors::Result<T>& result) {
  return result ? "" : result.error().Message();
}

std::string helperName() { return text::Quoted(FakeKeychain::program()); }

TEST(CredentialHelper, StoresGetsListsAndErases) {
  FakeKeychain keychain;
  const CredentialHelper helper(FakeKeychain::program(), keychain.environment());
  ASSERT_TRUE(helper.Store(credentials(kURL, "first")));
  ASSERT_TRUE(helper.Store(credentials(kURL, kToken)));
  ASSERT_TRUE(helper.Store(credentials("https://other.korvanta.io/", "other")));
  EXPECT_EQ(keychain.secrets(), (std::map<std::string, std::string>{
                                    {kURL, kToken}, {"https://other.korvanta.io/", "other"}}));

  const auto got = helper.Get(kURL);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, credentials(kURL, kToken));

  const auto listed = helper.List();
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_EQ(*listed, (std::map<std::string, std::string>{
                         {kURL, "korvanta"}, {"https://other.korvanta.io/", "korvanta"}}));

  ASSERT_TRUE(helper.Erase(kURL));
  const auto gone = helper.Get(kURL);
  ASSERT_TRUE(gone) << gone.error().Message();
  EXPECT_FALSE(*gone);
  // Erasing what is not kept leaves it not kept: no error.
  EXPECT_TRUE(helper.Erase(kURL));
  EXPECT_EQ(keychain.secrets(),
            (std::map<std::string, std::string>{{"https://other.korvanta.io/", "other"}}));
}

// A URL is an opaque text: whatever it holds comes back exactly, through JSON one way and a
// plain line the other.
TEST(CredentialHelper, KeepsURLsAndTokensExactly) {
  FakeKeychain keychain;
  const CredentialHelper helper(FakeKeychain::program(), keychain.environment());
  const std::string urls[] = {
      "https://a.example/p?q=\"x\"&r=<1>",
      "https://a.example/back\\slash",
      "https://\xC3\xA9t\xC3\xA9.example/caf\xC3\xA9",
      "http://127.0.0.1:8484",
      "http://127.0.0.1:8484/",
  };
  for (const auto& url : urls) {
    const std::string token = "t\"o\\k\xC3\xA9n " + url;
    ASSERT_TRUE(helper.Store(credentials(url, token))) << url;
    const auto got = helper.Get(url);
    ASSERT_TRUE(got && *got) << url;
    EXPECT_EQ((*got)->Secret, token);
  }
  EXPECT_EQ(keychain.secrets().size(), std::size(urls));
}

// The token travels on the helper's standard input only: its arguments are the operation's
// word and its environment the run's, less KORVANTA_TOKEN.
TEST(CredentialHelper, TheTokenReachesTheHelperOnlyOnItsInput) {
  FakeKeychain keychain;
  auto environment = keychain.environment();
  environment.push_back("KORVANTA_PROBE=from the run");
  environment.push_back(std::string("KORVANTA_TOKEN=") + kToken);
  const CredentialHelper helper(FakeKeychain::program(), environment);
  ASSERT_TRUE(helper.Store(credentials(kURL, kToken)));
  ASSERT_TRUE(helper.Get(kURL));
  ASSERT_TRUE(helper.Erase(kURL));
  ASSERT_TRUE(helper.List());

  const std::string log = keychain.log();
  EXPECT_EQ(log.find(kToken), std::string::npos) << log;
  EXPECT_EQ(log.find("KORVANTA_TOKEN"), std::string::npos) << log;
  EXPECT_NE(log.find("environment KORVANTA_PROBE=from the run\n"), std::string::npos) << log;
  for (const char* operation : {"store", "get", "erase", "list"}) {
    EXPECT_NE(log.find(std::string("argument ") + operation + "\n"), std::string::npos);
  }
}

TEST(CredentialHelper, AnEmptySecretIsNothingKept) {
  FakeKeychain keychain;
  keychain.keep(kURL, kToken);
  const CredentialHelper helper(FakeKeychain::program(), keychain.environment("empty-secret"));
  const auto got = helper.Get(kURL);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_FALSE(*got);
}

// Each failure a helper can have, at each operation where it matters: one line naming the
// helper, the helper's own words quoted, and whatever was kept still kept.
TEST(CredentialHelper, EveryFailureIsOneLineAndLosesNothing) {
  const std::string name = helperName();
  enum Operation { kStore, kGet, kErase, kList };
  const struct Case {
    std::string behaviour;
    Operation operation;
    std::string error;
    std::chrono::milliseconds timeout = kCredentialHelperTimeout;
  } cases[] = {
      {"fail", kStore, name + ": could not store the token: \"scripted failure\""},
      {"locked", kStore,
       name + ": could not store the token: \"Cannot create an item in a locked collection\""},
      {"fail-on-stderr", kStore,
       name + ": could not store the token: \"scripted failure on stderr\""},
      {"fail-silently", kStore, name + ": could not store the token: exit status 3 and no message"},
      {"fail", kGet, name + ": could not read the token: \"scripted failure\""},
      {"garbage", kGet, name + ": its answer to get is not the credentials"},
      {"other-url", kGet,
       name + ": it answered for \"" + kURL + "/other\" when asked for \"" + kURL + "\""},
      {"crash", kGet,
       name + ": could not read the token: it was killed by signal 6: \"fatal error: scripted "
              "crash\""},
      {"segfault", kGet,
       name + ": could not read the token: it was killed by signal 11: \"(process:1): "
              "libsecret-CRITICAL **: secret_value_get: assertion 'value' failed\""},
      {"runtime-crash", kStore, name + ": could not store the token: it crashed on SIGSEGV"},
      {"flood", kGet, name + ": printed more than 64 KiB and was stopped"},
      {"hang", kGet, name + ": did not finish within 400 ms and was stopped",
       std::chrono::milliseconds(400)},
      {"fail", kErase, name + ": could not erase the token: \"scripted failure\""},
      {"garbage", kList,
       name + ": its answer to list is not a list of entries: \"\\x1b[2J<html>not json\""},
      {"fail-silently", kList, name + ": could not list its entries: exit status 3 and no message"},
  };
  for (const auto& c : cases) {
    FakeKeychain keychain;
    keychain.keep(kURL, kToken);
    const CredentialHelper helper(FakeKeychain::program(), keychain.environment(c.behaviour),
                                  c.timeout);
    std::string error;
    switch (c.operation) {
      case kStore:
        error = errorOf(helper.Store(credentials(kURL, "replacement")));
        break;
      case kGet:
        error = errorOf(helper.Get(kURL));
        break;
      case kErase:
        error = errorOf(helper.Erase(kURL));
        break;
      case kList:
        error = errorOf(helper.List());
        break;
    }
    EXPECT_EQ(error, "credential helper " + c.error) << c.behaviour;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.behaviour;
    EXPECT_FALSE(text::FindInvalidUtf8(error)) << c.behaviour;
    EXPECT_EQ(keychain.secrets(), (std::map<std::string, std::string>{{kURL, kToken}}))
        << c.behaviour;
  }
}

// The Secret Service helper crashes when its keyring is locked, dying of SIGSEGV or, caught by
// its runtime, exiting with a report of it: the line says what that likely means.
TEST(CredentialHelper, ASecretServiceCrashNamesTheLockedKeyring) {
  const test_support::TempDir folder;
  const std::filesystem::path program = folder.path() / "docker-credential-secretservice";
  std::filesystem::create_symlink(FakeKeychain::program(), program);
  const std::string prefix =
      "credential helper " + text::Quoted(program.string()) + ": could not read the token: ";
  const struct Case {
    std::string behaviour;
    std::string error;
  } cases[] = {
      {"segfault",
       "it was killed by signal 11 (a locked keyring makes this helper crash): \"(process:1): "
       "libsecret-CRITICAL **: secret_value_get: assertion 'value' failed\""},
      {"runtime-crash", "it crashed on SIGSEGV (a locked keyring makes this helper crash)"},
      {"crash", "it was killed by signal 6: \"fatal error: scripted crash\""},
  };
  for (const auto& c : cases) {
    FakeKeychain keychain;
    keychain.keep(kURL, kToken);
    const CredentialHelper helper(program.string(), keychain.environment(c.behaviour));
    EXPECT_EQ(errorOf(helper.Get(kURL)), prefix + c.error) << c.behaviour;
  }
}

TEST(CredentialHelper, AHelperThatCannotBeRunIsOneLine) {
  test_support::TempDir folder("korvanta-helpers");
  const auto unrunnable = folder / "docker-credential-unrunnable";
  test_support::writeFile(unrunnable, "#!/bin/sh\n");
  chmod(unrunnable.c_str(), 0600);
  FakeKeychain keychain;
  const std::pair<std::string, std::string> cases[] = {
      {"docker-credential-korvanta-missing",
       "credential helper \"docker-credential-korvanta-missing\": not found on PATH"},
      {unrunnable.string(),
       "credential helper \"" + unrunnable.string() + "\": cannot be run: Permission denied"},
      {"helper; touch owned", "credential helper \"helper; touch owned\": not found on PATH"},
  };
  for (const auto& [program, error] : cases) {
    const CredentialHelper helper(program, keychain.environment());
    EXPECT_EQ(errorOf(helper.List()), error);
    EXPECT_EQ(errorOf(helper.Store(credentials(kURL, kToken))), error);
  }
}

// Stores that start failing halfway, as a keychain that fills up or locks does: those made
// stay, the failing one says so.
TEST(CredentialHelper, AStoreThatFailsAfterOthersKeepsThem) {
  FakeKeychain keychain;
  const CredentialHelper helper(FakeKeychain::program(), keychain.environment("", 2));
  EXPECT_TRUE(helper.Store(credentials("https://one.example", "1")));
  EXPECT_TRUE(helper.Store(credentials("https://two.example", "2")));
  EXPECT_EQ(errorOf(helper.Store(credentials("https://three.example", "3"))),
            "credential helper " + helperName() +
                ": could not store the token: \"scripted failure after 2 stores\"");
  EXPECT_EQ(keychain.secrets(), (std::map<std::string, std::string>{{"https://one.example", "1"},
                                                                    {"https://two.example", "2"}}));
}

// What a helper would change on the way (it trims the URL it reads, and JSON carries only
// UTF-8) is refused before the helper runs, so no entry is kept under another name.
TEST(CredentialHelper, RefusesWhatTheHelperWouldNotKeepExactly) {
  FakeKeychain keychain;
  const CredentialHelper helper(FakeKeychain::program(), keychain.environment());
  const std::pair<std::string, std::string> urls[] = {
      {"", "no URL given"},
      {" https://a.example", "the URL \" https://a.example\" begins or ends with white space"},
      {"https://a.example\n", "the URL \"https://a.example\\x0a\" holds a control character"},
      {"https://a.example/\xFF", "the URL \"https://a.example/\\xff\" is not valid UTF-8"},
  };
  const std::string prefix = "credential helper " + helperName() + ": ";
  for (const auto& [url, problem] : urls) {
    EXPECT_EQ(errorOf(helper.Get(url)), prefix + problem);
    EXPECT_EQ(errorOf(helper.Erase(url)), prefix + problem);
    EXPECT_EQ(errorOf(helper.Store(credentials(url, kToken))), prefix + problem);
  }
  EXPECT_EQ(errorOf(helper.Store(credentials(kURL, ""))), prefix + "no token to store");
  EXPECT_EQ(errorOf(helper.Store(credentials(kURL, "tok\xC0"))),
            prefix + "the token is not valid UTF-8");
  EXPECT_EQ(keychain.log(), "");
}

}  // namespace
}  // namespace credential_helper
