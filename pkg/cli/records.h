// The wire records of the client and the service (the command exchange and login) and their
// JSON form. Readers take outside input and give one-line errors; writers give the exact form
// the service expects.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <expected>

#include "pkg/errors/errors.h"

namespace cli {

// Why a command failed; its message is shown to the user.
struct CliError {
  std::string Message;

  bool operator==(const CliError&) const = default;
};

// A newer client is available.
struct CliUpgrade {
  std::string Version;
  std::string URL;

  bool operator==(const CliUpgrade&) const = default;
};

// One request of the command exchange, client to service.
struct CliRequest {
  std::string Version;
  std::vector<std::string> Args;
  // Answers gathered so far in this exchange, keyed by the service's prompt key.
  std::map<std::string, std::string> Answers;

  bool operator==(const CliRequest&) const = default;
};

// One reply of the command exchange, service to client.
struct CliResponse {
  std::optional<CliError> Error;
  std::optional<CliUpgrade> Upgrade;
  // base64url text (URL-safe alphabet, "=" padding) of what to print.
  std::string Output;
  // Questions to ask, keyed by prompt key; carried under the JSON key "message".
  std::map<std::string, std::string> Prompts;

  bool operator==(const CliResponse&) const = default;
};

// The reply to a login request.
struct LoginReply {
  std::optional<CliError> Error;
  std::string Token;

  bool operator==(const LoginReply&) const = default;
};

inline constexpr const char* kRequestVersion = "1.0";

// Compact JSON with members in record order, empty optional members left out, map keys in byte
// order, and <, > and & written as \u003c, \u003e, \u0026. Bytes that are not valid UTF-8 are
// written as U+FFFD so the text stays valid JSON.
std::string EncodeRequest(const CliRequest& request);
std::string EncodeResponse(const CliResponse& response);
std::string EncodeLoginReply(const LoginReply& reply);

// Readers take the first JSON value of body only and ignore keys they do not know. A body whose
// first value is not an object, or a known key holding the wrong kind of value, is an error whose
// text is one line.
[[nodiscard]] errors::Result<CliRequest> DecodeRequest(std::string_view body);
[[nodiscard]] errors::Result<CliResponse> DecodeResponse(std::string_view body);
[[nodiscard]] errors::Result<LoginReply> DecodeLoginReply(std::string_view body);

// DecodeResponse for a body it takes over: a large output text is moved out of the body before
// the rest is read, so a reply of tens of megabytes is held about twice at most, not three or
// four times. The result is the one DecodeResponse gives (error positions may count the body
// without the output text).
[[nodiscard]] errors::Result<CliResponse> DecodeLargeResponse(std::string body);

// A JSON string literal (quotes included) escaped as the encoders above do.
std::string QuoteJSON(std::string_view text);

}  // namespace cli
