// Addresses as a browser's URL parser reads them: the blanks and controls it strips at the start,
// the tabs and line breaks it drops anywhere, the scheme, the path and the query or fragment;
// and the image candidates of srcset, each of which starts an address of its own.
#include <optional>
#include <string>

#include "pkg/templates/render/context_internal.h"
#include "pkg/text/text.h"

namespace templates::render {

void LeaveScheme(Context& context, UrlPart part) {
  context.url = part;
  context.scheme.clear();
}

namespace {

// No scheme a browser acts on is longer: a longer run of scheme characters is kept only this far
// (it is none of them), but it is still the scheme a ':' would end.
constexpr std::size_t kLongestScheme = 32;

// Advances over one character; the reason the template is refused, if it is.
std::optional<std::string> urlCharacter(Context& context, char c, bool list) {
  if (list && IsHtmlSpace(c)) {
    LeaveScheme(context, UrlPart::kStart);
    return std::nullopt;
  }
  switch (context.url) {
    case UrlPart::kStart:
      if (static_cast<unsigned char>(c) <= 0x20) return std::nullopt;  // stripped before parsing
      if (text::IsAsciiAlpha(c)) {
        context.url = UrlPart::kScheme;
        context.scheme = text::AsciiLower(c);
        return std::nullopt;
      }
      LeaveScheme(context, c == '?' || c == '#' ? UrlPart::kQuery : UrlPart::kPath);
      return std::nullopt;
    case UrlPart::kScheme:
      if (IsSchemeCharacter(c)) {
        if (context.scheme.size() < kLongestScheme) context.scheme += text::AsciiLower(c);
        return std::nullopt;
      }
      if (c == ':' && (context.scheme == "javascript" || context.scheme == "vbscript")) {
        context.url = UrlPart::kPath;  // the scheme stays: what follows is script
        return std::nullopt;
      }
      LeaveScheme(context, c == '?' || c == '#' ? UrlPart::kQuery : UrlPart::kPath);
      return std::nullopt;
    case UrlPart::kAfterValue:
      if (IsSchemeCharacter(c)) return std::nullopt;
      // The value before may have been "javascript": no escaping of it helps then.
      if (c == ':') return "a ':' after an action at a URL's start would end a scheme it began";
      LeaveScheme(context, c == '?' || c == '#' ? UrlPart::kQuery : UrlPart::kPath);
      return std::nullopt;
    case UrlPart::kPath:
    case UrlPart::kUnknown:
      if (c == '?' || c == '#') context.url = UrlPart::kQuery;
      return std::nullopt;
    case UrlPart::kQuery:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

void AdvanceUrl(Context& context, std::string_view url, bool list,
                std::optional<Refusal>& refusal) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    if (c == '\t' || c == '\n' || c == '\r') {
      if (list) LeaveScheme(context, UrlPart::kStart);
      continue;  // the URL parser drops them wherever they stand
    }
    if (auto reason = urlCharacter(context, c, list)) {
      refusal = Refusal{i, std::move(*reason)};
      return;
    }
  }
}

void AdvanceSrcset(Context& context, std::string_view srcset, std::optional<Refusal>& refusal) {
  for (char c : srcset) {
    switch (context.srcset) {
      case Srcset::kCandidateStart:
        if (IsHtmlSpace(c) || c == ',') break;
        context.srcset = Srcset::kUrl;
        LeaveScheme(context, UrlPart::kStart);
        AdvanceUrl(context, std::string_view(&c, 1), false, refusal);
        break;
      case Srcset::kUrl:
        // A comma inside an address is read as a new candidate, the stricter reading.
        if (IsHtmlSpace(c) || c == ',') {
          context.srcset = c == ',' ? Srcset::kCandidateStart : Srcset::kDescriptors;
          LeaveScheme(context, UrlPart::kStart);
        } else {
          AdvanceUrl(context, std::string_view(&c, 1), false, refusal);
        }
        break;
      case Srcset::kDescriptors:
        if (c == ',') context.srcset = Srcset::kCandidateStart;
        break;
      case Srcset::kAfterCandidates:
        // The browser would go on with an address or with descriptors, whichever ended the list.
        if (!IsHtmlSpace(c) && c != ',') {
          refusal =
              Refusal{0, "srcset candidates printed by an action go on without a blank or ','"};
          return;
        }
        context.srcset = c == ',' ? Srcset::kCandidateStart : Srcset::kDescriptors;
        break;
    }
    if (refusal) return;
  }
}

}  // namespace templates::render
