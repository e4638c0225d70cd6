// Addresses as a browser's URL parser reads them: the blanks and controls it strips at the start,
// the tabs and line breaks it drops anywhere, the scheme, the path and the query or fragment;
// and the image candidates of srcset, each of which starts an address of its own.
#include "pkg/templates/render/context_internal.h"
#include "pkg/text/text.h"

namespace templates::render {

void LeaveScheme(Context& context, UrlPart part) {
  context.url = part;
  context.scheme.clear();
}

namespace {

// No scheme a browser acts on is longer; a longer run of scheme characters is a path.
constexpr std::size_t kLongestScheme = 32;

void urlCharacter(Context& context, char c, bool list) {
  if (list && IsHtmlSpace(c)) return LeaveScheme(context, UrlPart::kStart);
  switch (context.url) {
    case UrlPart::kStart:
      if (static_cast<unsigned char>(c) <= 0x20) return;  // stripped before parsing
      if (text::IsAsciiAlpha(c)) {
        context.url = UrlPart::kScheme;
        context.scheme = text::AsciiLower(c);
        return;
      }
      return LeaveScheme(context, c == '?' || c == '#' ? UrlPart::kQuery : UrlPart::kPath);
    case UrlPart::kScheme:
      if (IsSchemeCharacter(c) && context.scheme.size() < kLongestScheme) {
        context.scheme += text::AsciiLower(c);
        return;
      }
      if (c == ':' && (context.scheme == "javascript" || context.scheme == "vbscript")) {
        context.url = UrlPart::kPath;  // the scheme stays: what follows is script
        return;
      }
      return LeaveScheme(context, c == '?' || c == '#' ? UrlPart::kQuery : UrlPart::kPath);
    case UrlPart::kPath:
    case UrlPart::kUnknown:
      if (c == '?' || c == '#') context.url = UrlPart::kQuery;
      return;
    case UrlPart::kQuery:
      return;
  }
}

}  // namespace

void AdvanceUrl(Context& context, std::string_view url, bool list) {
  for (char c : url) {
    if (c == '\t' || c == '\n' || c == '\r') {
      if (list) LeaveScheme(context, UrlPart::kStart);
      continue;  // the URL parser drops them wherever they stand
    }
    urlCharacter(context, c, list);
  }
}

void AdvanceSrcset(Context& context, std::string_view srcset) {
  for (char c : srcset) {
    switch (context.srcset) {
      case Srcset::kCandidateStart:
        if (IsHtmlSpace(c) || c == ',') break;
        context.srcset = Srcset::kUrl;
        LeaveScheme(context, UrlPart::kStart);
        AdvanceUrl(context, std::string_view(&c, 1), false);
        break;
      case Srcset::kUrl:
        // A comma inside an address is read as a new candidate, the stricter reading.
        if (IsHtmlSpace(c) || c == ',') {
          context.srcset = c == ',' ? Srcset::kCandidateStart : Srcset::kDescriptors;
          LeaveScheme(context, UrlPart::kStart);
        } else {
          AdvanceUrl(context, std::string_view(&c, 1), false);
        }
        break;
      case Srcset::kDescriptors:
        if (c == ',') context.srcset = Srcset::kCandidateStart;
        break;
    }
  }
}

}  // namespace templates::render
