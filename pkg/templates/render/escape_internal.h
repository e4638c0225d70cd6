// The value escapers, and the one that a context chooses. Internal to the renderer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/templates/render/context_internal.h"

namespace templates::render {

// What a filtered value is replaced with: visibly wrong, harmless in every context.
inline constexpr std::string_view kFilteredValue = "ZgotmplZ";

// Element text and quoted attribute values. '+' is escaped too unless `escapePlus` is false,
// so that a value cannot complete a character reference of the markup around it.
void AppendHtmlEscaped(std::string& out, std::string_view text, bool escapePlus = true);
// Unquoted attribute values, where white space and '=' would end or split the value.
void AppendHtmlNospaceEscaped(std::string& out, std::string_view text);
// The body of a quoted script string (either quote, or a template literal).
void AppendJsStringEscaped(std::string& out, std::string_view text);
// A value as a script literal of its own: string, number, boolean, null, array or object.
void AppendJsValue(std::string& out, const nlohmann::json& value);
// The body of a CSS string: everything but letters, digits and a few plain signs as escapes.
void AppendCssEscaped(std::string& out, std::string_view text);
// Percent-encodes what cannot stand in an address; `normalize` keeps the reserved characters
// (for the path), otherwise only the unreserved ones pass (for the query and fragment).
void AppendUrlEscaped(std::string& out, std::string_view text, bool normalize);
// True unless the address, read as a browser reads it, names a scheme other than http, https
// and mailto.
bool IsSafeUrl(std::string_view url);

// Appends a value, printed as `printed` (`value` is its JSON form, which script code writes as a
// literal), escaped for `context`. `trustedHtml` marks markup from markdown, which element text
// takes as it is.
void AppendEscaped(std::string& out, const Context& context, std::string_view printed,
                   const nlohmann::json& value, bool trustedHtml);

// Why no value may stand at `context`, or nothing.
std::optional<std::string> ValueRefusal(const Context& context);

// Whether `context` is in the query or fragment of a URL, where urlquery is the escaping.
bool InUrlQuery(const Context& context);

}  // namespace templates::render
