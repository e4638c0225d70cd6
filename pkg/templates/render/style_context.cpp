// Style sheet text as CSS reads it, one function per state: code, strings, url(...) with its
// address, and comments.
#include <cstdint>

#include "pkg/templates/render/context_internal.h"
#include "pkg/text/text.h"

namespace templates::render {
namespace {

bool isNameCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

class StyleReader {
 public:
  StyleReader(Context& context, std::string_view css, std::optional<Refusal>& refusal)
      : c_(context), s_(css), refusal_(refusal) {}

  void Run() {
    while (i_ < s_.size() && !refusal_) step();
  }

 private:
  void step() {
    switch (c_.css) {
      case Css::kCode:
        return code();
      case Css::kSlash:
        return slash();
      case Css::kDoubleString:
      case Css::kSingleString:
        return string();
      case Css::kUrlOpen:
        return urlOpen();
      case Css::kUrl:
      case Css::kUrlDouble:
      case Css::kUrlSingle:
        return url();
      case Css::kComment:
      case Css::kCommentStar:
        return comment();
    }
  }

  void code() {
    if (c_.escape) {  // a name's escape that an action or a branch cut: its character is unknown
      c_.escape = false;
      c_.word = std::string(kUnknownName);
      ++i_;
      return;
    }
    const char c = s_[i_];
    if (c == '\\') return nameEscape();
    ++i_;
    if (isNameCharacter(c)) return appendName(c);
    if (c == '(' && c_.word == kUnknownName) {
      --i_;  // at the '('
      return refuse("a branch or an action cuts the CSS name before '('");
    }
    const bool url = c == '(' && c_.word == "url";
    c_.word.clear();
    if (c == '"' || c == '\'') {
      c_.css = c == '"' ? Css::kDoubleString : Css::kSingleString;
      LeaveScheme(c_, UrlPart::kStart);  // a value at its start may be all of an address
    }
    if (c == '/') c_.css = Css::kSlash;
    if (url) {
      c_.css = Css::kUrlOpen;
      LeaveScheme(c_, UrlPart::kStart);
    }
  }

  void appendName(char c) {
    if (c_.word == kUnknownName) return;
    c_.word = c_.word.size() < 3 ? c_.word + text::AsciiLower(c) : std::string(kLongName);
  }

  // A backslash in code escapes a character of a name: up to six hex digits and one blank, or
  // any other character. "\75rl(" is url( as much as "url(" is.
  void nameEscape() {
    std::size_t i = i_ + 1;
    if (i == s_.size()) {
      c_.escape = true;
      i_ = i;
      return;
    }
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; i < s_.size() && digits < 6 && text::HexDigitValue(s_[i]) >= 0; ++i, ++digits) {
      value = value * 16 + static_cast<std::uint32_t>(text::HexDigitValue(s_[i]));
    }
    if (digits == 0) {
      appendName(s_[i]);
      i_ = i + 1;
      return;
    }
    if (i == s_.size() && digits < 6) {
      c_.word = std::string(kUnknownName);  // the next text may go on with the digits
    } else {
      appendName(value < 0x80 ? static_cast<char>(value) : '-');
    }
    if (i < s_.size() && IsHtmlSpace(s_[i])) ++i;
    i_ = i;
  }

  void refuse(std::string reason) { refusal_ = Refusal{i_, std::move(reason)}; }

  void slash() {
    if (s_[i_] == '*') {
      c_.css = Css::kComment;
      ++i_;
    } else {
      c_.css = Css::kCode;
    }
  }

  // A string's text past the blanks a URL parser strips marks it as more than an address's
  // start (UrlPart::kPath); the string's end forgets that again.
  void string() {
    if (TakeEscape(c_, s_, i_)) {
      c_.url = UrlPart::kPath;
      return;
    }
    const char c = s_[i_++];
    const char quote = c_.css == Css::kDoubleString ? '"' : '\'';
    // A line break ends a string that was never closed.
    if (c == quote || c == '\n' || c == '\r' || c == '\f') {
      c_.css = Css::kCode;
      c_.url = UrlPart::kStart;
    } else if (static_cast<unsigned char>(c) > 0x20) {
      c_.url = UrlPart::kPath;
    }
  }

  void urlOpen() {
    const char c = s_[i_];
    if (IsHtmlSpace(c)) {
      ++i_;
    } else if (c == '"' || c == '\'') {
      c_.css = c == '"' ? Css::kUrlDouble : Css::kUrlSingle;
      ++i_;
    } else {
      c_.css = Css::kUrl;
    }
  }

  // The address inside url(...) up to its end; the address itself is read as a URL.
  void url() {
    if (TakeEscape(c_, s_, i_)) return;
    const char c = s_[i_];
    const bool ends = (c_.css == Css::kUrl && c == ')') ||
                      (c_.css == Css::kUrlDouble && c == '"') ||
                      (c_.css == Css::kUrlSingle && c == '\'');
    if (ends) {
      c_.css = Css::kCode;
      LeaveScheme(c_, UrlPart::kStart);
    } else {
      std::optional<Refusal> inner;
      AdvanceUrl(c_, s_.substr(i_, 1), false, inner);
      if (inner) return refuse(std::move(inner->reason));
    }
    ++i_;
  }

  void comment() {
    const char c = s_[i_++];
    if (c_.css == Css::kCommentStar && c == '/') {
      c_.css = Css::kCode;
    } else {
      c_.css = c == '*' ? Css::kCommentStar : Css::kComment;
    }
  }

  Context& c_;
  std::string_view s_;
  std::size_t i_ = 0;
  std::optional<Refusal>& refusal_;
};

}  // namespace

void AdvanceStyle(Context& context, std::string_view css, std::optional<Refusal>& refusal) {
  StyleReader(context, css, refusal).Run();
}

// Strings, url() and comments that are left open simply stop where the style does; an escape
// that is left open is a template fault worth a refusal.
std::optional<std::string> StyleEndRefusal(const Context& context) {
  if (context.escape) return "ends after an unfinished CSS escape";
  return std::nullopt;
}

}  // namespace templates::render
