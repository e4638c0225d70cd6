/*
 * Converts credentials to JSON text and a helper's output back to values. Both decoders share one
 * parsing step, then check a field's type before converting it, so malformed output ends in
 * std::nullopt, not an exception.
 */
#include "pkg/credential_helper/protocol.h"

#include <nlohmann/json.hpp>

namespace credential_helper {

namespace {

using Json = nlohmann::ordered_json;

// A JSON object, or nothing for any other text.
std::optional<Json> parsedObject(std::string_view text) {
  // Without exceptions a syntax error gives a discarded value, which is_object also rejects, just
  // as it does valid JSON such as [].
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

std::string EncodeCredentials(const Credentials& credentials) {
  // dump() throws on invalid UTF-8, hence the caller's check.
  return Json{{"ServerURL", credentials.ServerURL},
              {"Username", credentials.Username},
              {"Secret", credentials.Secret}}
      .dump();
}

std::optional<Credentials> DecodeCredentials(std::string_view output) {
  const auto object = parsedObject(output);
  if (!object) return std::nullopt;
  const auto url = object->find("ServerURL");
  const auto secret = object->find("Secret");
  const auto username = object->find("Username");
  if (url == object->end() || !url->is_string()) return std::nullopt;
  if (secret == object->end() || !secret->is_string()) return std::nullopt;
  // A Username of 5 rejects the reply; null passes and stays empty.
  if (username != object->end() && !username->is_string() && !username->is_null()) {
    return std::nullopt;
  }
  Credentials credentials{url->get<std::string>(), "", secret->get<std::string>()};
  if (username != object->end() && username->is_string()) {
    credentials.Username = username->get<std::string>();
  }
  return credentials;
}

std::optional<std::map<std::string, std::string>> DecodeEntries(std::string_view output) {
  const auto object = parsedObject(output);
  if (!object) return std::nullopt;
  std::map<std::string, std::string> entries;
  for (const auto& [url, username] : object->items()) {
    // One non-string name rejects the whole listing, never returning part of it; {} gives an empty
    // map.
    if (!username.is_string()) return std::nullopt;
    entries.emplace(url, username.get<std::string>());
  }
  return entries;
}

}  // namespace credential_helper
