/*
 * Gives a test its own side of the scripted helper's keychain. The JSON file in folder_ is what
 * the two share: environment() hands its path to the helper, whose operations read and rewrite it,
 * while secrets() and keep() work on it directly. The file is loaded afresh on each access, so a
 * test sees what the last call left.
 */
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "tests/support/fake_credential_helper.h"
#include "tests/support/process.h"

namespace test_support {

namespace {

using Json = nlohmann::json;
namespace names = fake_credential_helper;

Json loadKeychain(const std::filesystem::path& file) {
  Json keychain = Json::parse(readFile(file).value_or(""), nullptr, false);
  if (!keychain.is_object()) {
    // These are the three keys the helper itself fills in, with the counts starting at 0.
    keychain = Json{{"entries", Json::object()}, {"stores", 0}, {"gets", 0}};
  }
  return keychain;
}

}  // namespace

FakeKeychain::FakeKeychain() : folder_("korvanta-fake-keychain") {}

std::string FakeKeychain::program() { return KORVANTA_FAKE_CREDENTIAL_HELPER; }

std::vector<std::string> FakeKeychain::environment(std::string_view behaviour,
                                                   std::optional<int> storeLimit,
                                                   std::optional<int> getLimit) const {
  std::vector<std::string> entries{
      searchPathEntry(),
      std::string(names::kFileVariable) + "=" + (folder_ / "keychain.json").string(),
      std::string(names::kLogVariable) + "=" + (folder_ / "calls.log").string(),
  };
  if (!behaviour.empty()) {
    entries.push_back(std::string(names::kBehaviourVariable) + "=" + std::string(behaviour));
  }
  // A limit of 0 is passed on as "0", which makes the first store fail; leaving the variable out
  // sets no limit.
  if (storeLimit) {
    entries.push_back(std::string(names::kStoreLimitVariable) + "=" + std::to_string(*storeLimit));
  }
  if (getLimit) {
    entries.push_back(std::string(names::kGetLimitVariable) + "=" + std::to_string(*getLimit));
  }
  for (auto& option : sanitizerOptions()) entries.push_back(std::move(option));
  return entries;
}

std::map<std::string, std::string> FakeKeychain::secrets() const {
  std::map<std::string, std::string> result;
  const Json keychain = loadKeychain(folder_ / "keychain.json");
  // Tested first because operator[] on a const object needs the key to be there.
  if (!keychain.contains("entries") || !keychain["entries"].is_object()) return result;
  for (const auto& [url, entry] : keychain["entries"].items()) {
    result[url] = entry.value("Secret", "");
  }
  return result;
}

void FakeKeychain::keep(const std::string& url, const std::string& secret,
                        const std::string& username) {
  // The counts come along unchanged, so entries kept here use up none of the store limit.
  Json keychain = loadKeychain(folder_ / "keychain.json");
  keychain["entries"][url] = {{"Username", username}, {"Secret", secret}};
  writeFile(folder_ / "keychain.json", keychain.dump(1) + "\n");
}

std::string FakeKeychain::log() const { return readFile(folder_ / "calls.log").value_or(""); }

}  // namespace test_support
