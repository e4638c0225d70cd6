/*
 * Converts the configuration record to its exact text and back. Writing builds the text by hand,
 * which fixes key order and blanks, while reading goes through the JSON parser and checks the type
 * of each value before taking it. parseConfig fills a fresh record and returns either that or the
 * first error, so a caller never gets a half-read configuration. Keys it doesn't look up are
 * dropped and won't be there when the record is written again.
 */
#include "cmd/cli/config.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "pkg/cli/records.h"
#include "pkg/text/text.h"

namespace cmd::client {

namespace {

using nlohmann::json;

// A member's text when it is a string or null (null reads as empty, as an absent key does).
Attempt<std::string> textMember(const json& object, const char* key, const std::string& where) {
  // where is put before the key in the error and is empty for a top-level key: {"defaultEndpoint":
  // 5} gives: invalid config file: "defaultEndpoint" holds number, expected a string.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) {
    return failureOf("invalid config file: " + where + "\"" + key + "\" holds " + it->type_name() +
                     ", expected a string");
  }
  return it->get<std::string>();
}

}  // namespace

std::string configText(const ConfigFile& config) {
  std::string out = "{\n";
  // This optional key brings its own comma, as "defaultEndpoint" is written after it in every
  // case.
  if (!config.CredentialHelper.empty()) {
    out += " \"credentialHelper\": ";
    out += ::cli::QuoteJSON(config.CredentialHelper);
    out += ",\n";
  }
  out += " \"defaultEndpoint\": ";
  out += ::cli::QuoteJSON(config.DefaultEndpoint);
  out += ",\n \"endpoints\": ";
  if (config.Endpoints.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    bool first = true;
    for (const auto& [url, endpoint] : config.Endpoints) {
      if (!first) out += ",\n";
      first = false;
      out += "  ";
      out += ::cli::QuoteJSON(url);
      out += ": ";
      if (!endpoint) {
        // A null entry has no braces to close, so the rest of the turn is skipped; the next entry
        // writes the comma.
        out += "null";
        continue;
      }
      out += "{\n   \"token\": ";
      out += ::cli::QuoteJSON(endpoint->Token);
      out += ",\n   \"modified\": ";
      out += ::cli::QuoteJSON(endpoint->Modified);
      out += "\n  }";
    }
    out += "\n }";
  }
  out += "\n}\n";
  return out;
}

Attempt<ConfigFile> parseConfig(std::string_view text) {
  // The parser stops at a NUL byte as at the end of the input; whatever follows would be lost
  // on the next save.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return failureOf("invalid config file: a NUL byte at offset " + std::to_string(nul));
  }
  json document;
  try {
    // The parser throws on invalid UTF-8, so such bytes are replaced first; the record then holds
    // the replaced text.
    document = json::parse(text::ReplaceInvalidUtf8(text));
  } catch (const json::exception& error) {
    return failureOf(text::JsonParserMessage(error.what()));
  }

  ConfigFile config;
  // A bare null reads as an empty configuration, but an empty text is a parse error.
  if (document.is_null()) return config;
  if (!document.is_object()) {
    return failureOf(std::string("invalid config file: holds ") + document.type_name() +
                     ", expected an object");
  }
  auto credentialHelper = textMember(document, "credentialHelper", "");
  if (!credentialHelper) return failureOf(credentialHelper.error());
  config.CredentialHelper = std::move(*credentialHelper);
  auto defaultEndpoint = textMember(document, "defaultEndpoint", "");
  if (!defaultEndpoint) return failureOf(defaultEndpoint.error());
  config.DefaultEndpoint = std::move(*defaultEndpoint);

  auto endpoints = document.find("endpoints");
  if (endpoints == document.end() || endpoints->is_null()) return config;
  if (!endpoints->is_object()) {
    return failureOf(std::string("invalid config file: \"endpoints\" holds ") +
                     endpoints->type_name() + ", expected an object");
  }
  for (const auto& [url, entry] : endpoints->items()) {
    if (entry.is_null()) {
      // The key is kept without a value, so configText writes null for it again.
      config.Endpoints[url] = std::nullopt;
      continue;
    }
    std::string where = "endpoint " + text::Quoted(url) + ": ";
    if (!entry.is_object()) {
      return failureOf("invalid config file: " + where + "holds " + entry.type_name() +
                       ", expected an object");
    }
    auto token = textMember(entry, "token", where);
    if (!token) return failureOf(token.error());
    auto modified = textMember(entry, "modified", where);
    if (!modified) return failureOf(modified.error());
    config.Endpoints[url] = Endpoint{std::move(*token), std::move(*modified)};
  }
  return config;
}

}  // namespace cmd::client
