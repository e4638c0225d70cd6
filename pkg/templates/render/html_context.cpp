// The HTML tokenizer's states over a template's own text, one function per state, as the HTML
// Living Standard's tokenizer reads them (without the tree builder: foreign content and
// <noscript> are read as ordinary elements, which is the stricter reading for what they hold).
#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "pkg/templates/render/context_internal.h"
#include "pkg/text/text.h"

namespace templates::render {
namespace {

struct SpecialElement {
  std::string_view name;
  Element element;
};

// One table serves the lookup by name, the lookup by element and the prefix test in appendTagName,
// so a new row reaches all three. Names must be lower case, because the tokenizer lowers a tag's
// letters before comparing them.
constexpr SpecialElement kSpecialElements[] = {
    {"script", Element::kScript},     {"style", Element::kStyle},
    {"textarea", Element::kTextarea}, {"title", Element::kTitle},
    {"xmp", Element::kXmp},           {"iframe", Element::kIframe},
    {"noembed", Element::kNoembed},   {"noframes", Element::kNoframes},
};

Element elementNamed(std::string_view name) {
  for (const SpecialElement& special : kSpecialElements) {
    if (special.name == name) return special.element;
  }
  return Element::kNone;
}

// The reverse of elementNamed, and it throws for kNone. content() relies on this being safe to
// call, since endOfTag enters kContent only with an element other than kNone.
std::string_view nameOf(Element element) {
  for (const SpecialElement& special : kSpecialElements) {
    if (special.element == element) return special.name;
  }
  throw std::logic_error("templates: an element without a name has no end tag");
}

// A tag name so far, kept while it may still name one of the special elements.
void appendTagName(std::string& name, char c) {
  // "*" is sticky: once the name has ruled out every special element, later letters cannot bring
  // it back, and the string stops growing however long the tag name is.
  if (name == "*") return;
  name += text::AsciiLower(c);
  const bool prefix =
      std::any_of(std::begin(kSpecialElements), std::end(kSpecialElements),
                  [&](const SpecialElement& s) { return s.name.starts_with(name); });
  // For "style" each of "s", "st", "sty" and so on is a prefix, so the name is kept whole. For
  // "div" the first "d" already matches nothing and the name becomes "*", which elementNamed maps
  // to kNone.
  if (!prefix) name = "*";
}

// pending counts the characters read since a tag's '<', that one included. kUnknownLength is left
// as it is, because adding to an unknown count would make it look known.
void countPending(Context& context) {
  if (context.pending != kUnknownLength) ++context.pending;
}

// Clears what the URL, srcset, script and style readers keep between pieces of text. It leaves
// html, element, attribute and quote alone, so StartValue can call it after the attribute's kind
// has been decided.
void resetInner(Context& context) {
  context.reference.clear();
  context.url = UrlPart::kStart;
  context.scheme.clear();
  context.srcset = Srcset::kCandidateStart;
  context.js = Js::kCode;
  context.slash = Slash::kRegexp;
  context.escape = false;
  context.word.clear();
  context.nest.clear();
  context.brace = Brace::kBlock;
  context.head = false;
  context.label = false;
  context.body = 0;
  context.op = 0;
  context.css = Css::kCode;
}

// element is deliberately not cleared: in a script tag with attributes, finishValue calls this
// after each value, and endOfTag still has to learn at the '>' that script content follows.
void resetTag(Context& context) {
  context.endTag = false;
  context.pending = 0;
  context.name.clear();
  context.dynamicName = false;
  context.attribute = Attribute::kPlain;
  context.quote = Quote::kNone;
  resetInner(context);
}

// Runs one piece of template text through the state held in the Context. Position and refusal last
// for one run, while everything needed to resume lives in the Context, so a piece may end in the
// middle of a tag name, comment or value and the next run goes on from there. Each state function
// either consumes characters or switches state and leaves the character for the next state to
// read. Tags lead through attribute names and values back to endOfTag, which picks between plain
// text and an element's raw content.
class Tokenizer {
 public:
  Tokenizer(Context& context, std::string_view text) : c_(context), s_(text) {}

  // The first refusal ends the loop, leaving the Context in whatever state it had reached by then.
  std::optional<Refusal> Run() {
    while (i_ < s_.size() && !refusal_) step();
    return refusal_;
  }

 private:
  void step() {
    switch (c_.html) {
      case Html::kText:
        return text();
      case Html::kTagOpen:
        return tagOpen();
      case Html::kEndTagOpen:
        return endTagOpen();
      case Html::kMarkupDeclaration:
        return markupDeclaration();
      case Html::kTagName:
        return tagName();
      case Html::kBogusComment:
        return bogusComment();
      case Html::kCommentStart:
      case Html::kCommentStartDash:
        return commentStart();
      case Html::kComment:
        return comment();
      case Html::kCommentEndDash:
      case Html::kCommentEnd:
      case Html::kCommentEndBang:
        return commentEnd();
      case Html::kBeforeAttributeName:
        return beforeAttributeName();
      case Html::kAttributeName:
        return attributeName();
      case Html::kAfterAttributeName:
        return afterAttributeName();
      case Html::kBeforeValue:
        return beforeValue();
      case Html::kValue:
        return value();
      case Html::kContent:
        return content();
      case Html::kUnreachable:
        i_ = s_.size();
        return;
    }
  }

  // The offset is taken from i_ at the moment of the call, so a caller must place i_ on the
  // offending character first, as value() does.
  void refuse(std::string reason) { refusal_ = Refusal{i_, std::move(reason)}; }

  void text() {
    const std::size_t lt = s_.find('<', i_);
    if (lt == std::string_view::npos) {
      i_ = s_.size();
      return;
    }
    i_ = lt + 1;
    c_.html = Html::kTagOpen;
    // The '<' itself is the first pending character.
    c_.pending = 1;
  }

  void startTagName(bool endTag) {
    c_.html = Html::kTagName;
    c_.endTag = endTag;
    c_.name.clear();
  }

  void tagOpen() {
    const char c = s_[i_];
    if (c == '!' || c == '/') {
      c_.html = c == '!' ? Html::kMarkupDeclaration : Html::kEndTagOpen;
      countPending(c_);
      ++i_;
    } else if (text::IsAsciiAlpha(c)) {
      // The letter is not consumed here; tagName reads it again, so it enters both the name and
      // the pending count.
      startTagName(false);
    } else if (c == '?') {
      c_.html = Html::kBogusComment;
      c_.pending = 0;
      ++i_;
    } else {
      // The character after the '<' is read again as text, so in "<<b" the second '<' still opens
      // a tag.
      c_.html = Html::kText;  // the '<' was text
      c_.pending = 0;
    }
  }

  void endTagOpen() {
    const char c = s_[i_];
    if (text::IsAsciiAlpha(c)) {
      startTagName(true);
    } else if (c == '>') {
      c_.html = Html::kText;  // "</>" is dropped
      c_.pending = 0;
      ++i_;
    } else {
      c_.html = Html::kBogusComment;
      c_.pending = 0;
    }
  }

  // "<!" then "--" opens a comment; anything else (a doctype included) reads to the next '>'.
  void markupDeclaration() {
    // The character is left in place, so the '>' of "<!>" or "<!->" closes the bogus comment at
    // once.
    if (s_[i_] != '-') {
      c_.html = Html::kBogusComment;
      c_.pending = 0;
      return;
    }
    ++i_;
    // pending tells the two dashes apart: it is 2 after "<!", becomes 3 at the first '-', and the
    // second '-' then opens the comment. This also works when the text is split between the
    // dashes.
    if (c_.pending == 2) {
      c_.pending = 3;
      return;
    }
    c_.html = Html::kCommentStart;
    c_.pending = 0;
  }

  void tagName() {
    while (i_ < s_.size() && !IsHtmlSpace(s_[i_]) && s_[i_] != '/' && s_[i_] != '>') {
      // "<a=foo>" names an element "a=foo"; it is far more likely a slip than meant.
      if (s_[i_] == '=') return refuse("'=' in a tag's name");
      appendTagName(c_.name, s_[i_]);
      countPending(c_);
      ++i_;
    }
    // The name may go on in the next text, so c_.name and pending are kept and nothing is decided
    // yet.
    if (i_ == s_.size()) return;
    // An end tag never opens raw content, so its name is not looked up. A stray "</script>" in
    // plain text therefore returns to plain text.
    c_.element = c_.endTag ? Element::kNone : elementNamed(c_.name);
    c_.name.clear();
    c_.pending = 0;
    if (s_[i_] == '>') return endOfTag();
    c_.html = Html::kBeforeAttributeName;
    // A '/' is skipped just like a blank, so "<script/>" still opens script content, as it does in
    // HTML.
    ++i_;
  }

  // Expects i_ on the '>'. The element is worked out before resetTag, which clears endTag.
  void endOfTag() {
    ++i_;
    const Element element = c_.endTag ? Element::kNone : c_.element;
    resetTag(c_);
    c_.element = element;
    c_.html = element == Element::kNone ? Html::kText : Html::kContent;
  }

  void bogusComment() {
    const std::size_t gt = s_.find('>', i_);
    i_ = gt == std::string_view::npos ? s_.size() : gt + 1;
    if (gt != std::string_view::npos) c_.html = Html::kText;
  }

  // "<!--" and "<!---": a '>' here closes the comment at once.
  void commentStart() {
    const char c = s_[i_];
    if (c == '>') {
      c_.html = Html::kText;
      ++i_;
    } else if (c == '-') {
      // In "<!----" the third dash moves to kCommentStartDash and the fourth to kCommentEnd, so a
      // '>' right after it closes the comment.
      c_.html = c_.html == Html::kCommentStart ? Html::kCommentStartDash : Html::kCommentEnd;
      ++i_;
    } else {
      c_.html = Html::kComment;
    }
  }

  void comment() {
    const std::size_t dash = s_.find('-', i_);
    if (dash == std::string_view::npos) {
      i_ = s_.size();
      return;
    }
    i_ = dash + 1;
    c_.html = Html::kCommentEndDash;
  }

  // After "-", "--" or "--!": "-->" and "--!>" close the comment.
  void commentEnd() {
    const char c = s_[i_];
    const Html state = c_.html;
    if (c == '-') {
      // Further dashes keep kCommentEnd, so "--->" closes as well. After "--!" a dash counts only
      // as the first of a new pair.
      c_.html = state == Html::kCommentEndBang ? Html::kCommentEndDash : Html::kCommentEnd;
      ++i_;
    } else if (c == '>' && state != Html::kCommentEndDash) {
      c_.html = Html::kText;
      ++i_;
    } else if (c == '!' && state == Html::kCommentEnd) {
      c_.html = Html::kCommentEndBang;
      ++i_;
    } else {
      // The character is not consumed; comment() rereads it and looks for the next dash.
      c_.html = Html::kComment;
    }
  }

  void beforeAttributeName() {
    const char c = s_[i_];
    if (IsHtmlSpace(c) || c == '/') {
      ++i_;
    } else if (c == '>') {
      endOfTag();
    } else if (c == '=') {
      refuse("an attribute name starts with '='");
    } else {
      c_.html = Html::kAttributeName;
      c_.name.clear();
      c_.dynamicName = false;
    }
  }

  void attributeName() {
    while (i_ < s_.size() && !IsHtmlSpace(s_[i_]) && s_[i_] != '/' && s_[i_] != '>' &&
           s_[i_] != '=') {
      // Once an action has supplied part of the name, its full spelling is not known here, so no
      // literal text may be added to it. A blank, '/', '>' or '=' may still follow.
      if (c_.dynamicName) return refuse("an attribute name continues after an action");
      // A '<' there is a tag that lost its '>' (or a called template's text read in a tag).
      if (s_[i_] == '<') return refuse("'<' in an attribute name");
      c_.name += text::AsciiLower(s_[i_]);
      ++i_;
    }
    // The partial name stays in c_.name for the next text to extend.
    if (i_ == s_.size()) return;
    if (s_[i_] == '=') {
      ++i_;
      return beforeValueFollows();
    }
    c_.html = Html::kAfterAttributeName;
  }

  void beforeValueFollows() {
    // The kind must be taken before the name is cleared. It survives StartValue and lasts until
    // resetTag runs at the end of the value or tag.
    c_.attribute = c_.dynamicName ? Attribute::kPlain : AttributeKindOf(c_.name);
    c_.name.clear();  // its kind is all that the value needs
    c_.dynamicName = false;
    c_.html = Html::kBeforeValue;
  }

  void afterAttributeName() {
    const char c = s_[i_];
    if (IsHtmlSpace(c)) {
      ++i_;
    } else if (c == '/') {
      c_.html = Html::kBeforeAttributeName;
      ++i_;
    } else if (c == '=') {
      ++i_;
      beforeValueFollows();
    } else if (c == '>') {
      endOfTag();
    } else {
      c_.html = Html::kAttributeName;
      c_.name.clear();
      c_.dynamicName = false;
    }
  }

  void beforeValue() {
    const char c = s_[i_];
    if (IsHtmlSpace(c)) {
      ++i_;
    } else if (c == '"' || c == '\'') {
      StartValue(c_, c == '"' ? Quote::kDouble : Quote::kSingle);
      ++i_;
    } else if (c == '>') {
      // In "<a href=>" the attribute has no value and the tag simply ends.
      endOfTag();
    } else {
      // This character is already the first of the value, so it is left for value() to read.
      StartValue(c_, Quote::kNone);
    }
  }

  // Finds the closing quote, or for an unquoted value the next blank or '>', and gives npos when
  // the value runs on past this text. A '/' does not end an unquoted value: in "<a href=x/>" the
  // value is "x/".
  std::size_t valueEnd() const {
    switch (c_.quote) {
      case Quote::kDouble:
        return s_.find('"', i_);
      case Quote::kSingle:
        return s_.find('\'', i_);
      case Quote::kNone:
        break;
    }
    auto end =
        std::find_if(s_.begin() + i_, s_.end(), [](char c) { return IsHtmlSpace(c) || c == '>'; });
    return end == s_.end() ? std::string_view::npos : end - s_.begin();
  }

  void value() {
    const std::size_t end = valueEnd();
    const std::string_view segment =
        s_.substr(i_, end == std::string_view::npos ? s_.npos : end - i_);
    if (c_.quote == Quote::kNone) {
      // Checked before the segment is decoded, so it sees only characters written in the source; a
      // character reference that stands for a quote passes.
      if (auto bad = segment.find_first_of("\"'<=`"); bad != std::string_view::npos) {
        i_ += bad;
        return refuse(std::string("'") + s_[i_] + "' in an unquoted attribute value");
      }
    }
    // The second argument tells the decoder whether the value ends here or may continue in the
    // next text, which matters for a character reference cut in two.
    readValue(segment, end != std::string_view::npos);
    if (refusal_) return;
    if (end == std::string_view::npos) {
      i_ = s_.size();
      return;
    }
    i_ = end;
    finishValue();
  }

  // The value's text as the browser reads it, decoded, in the language of its attribute.
  void readValue(std::string_view segment, bool last) {
    if (c_.attribute == Attribute::kPlain) return;
    std::string decoded;
    DecodeAttributeText(c_.reference, segment, last, decoded);
    std::optional<Refusal> inner;
    switch (c_.attribute) {
      case Attribute::kPlain:
        break;
      case Attribute::kUrl:
      case Attribute::kUrlList:
        AdvanceUrl(c_, decoded, c_.attribute == Attribute::kUrlList, inner);
        break;
      case Attribute::kSrcset:
        AdvanceSrcset(c_, decoded, inner);
        break;
      case Attribute::kScript:
        AdvanceScript(c_, decoded, inner);
        break;
      case Attribute::kStyle:
        AdvanceStyle(c_, decoded, inner);
        break;
    }
    // The inner offset counts decoded characters, which need not line up with the source, so it is
    // dropped and the refusal points at the start of the segment.
    if (inner) refuse(std::move(inner->reason) + " in an attribute value");
  }

  void finishValue() {
    std::optional<std::string> unfinished;
    if (c_.attribute == Attribute::kScript) unfinished = ScriptEndRefusal(c_);
    if (c_.attribute == Attribute::kStyle) unfinished = StyleEndRefusal(c_);
    // Refuses before the closing quote is skipped, so the offset marks the place where the value
    // ended too early.
    if (unfinished) return refuse("the attribute value " + *unfinished);
    // An unquoted value ends at a blank or '>' that belongs to the tag, so it is left for
    // beforeAttributeName.
    if (c_.quote != Quote::kNone) ++i_;
    resetTag(c_);
    c_.html = Html::kBeforeAttributeName;
  }

  // Script, style, RCDATA and raw text: the element's own text up to its end tag, which is
  // "</" and its name followed by a blank, '/' or '>'.
  void content() {
    // Here pending is the number of characters of this string matched so far. For script it is
    // "</script", 8 characters: a '<' sets 1, each matching letter adds one, and at 8 a blank, '/'
    // or '>' ends the element.
    const std::string endTag = "</" + std::string(nameOf(c_.element));
    if (c_.pending == 0) {
      const std::size_t lt = s_.find('<', i_);
      // Runs before i_ moves, because a refusal adds the inner offset to the segment's start.
      readContent(s_.substr(i_, lt == std::string_view::npos ? s_.npos : lt - i_), true);
      i_ = lt == std::string_view::npos ? s_.size() : lt + 1;
      if (lt != std::string_view::npos && !refusal_) c_.pending = 1;
      return;
    }
    const char c = s_[i_];
    if (c_.pending < endTag.size() && text::AsciiLower(c) == endTag[c_.pending]) {
      ++c_.pending;
      ++i_;
    } else if (c_.pending == endTag.size() && (IsHtmlSpace(c) || c == '/' || c == '>')) {
      endContent();
    } else {
      // Not the end tag after all: what was held back is the element's text.
      const std::uint8_t held = c_.pending;
      c_.pending = 0;
      // The held characters may have come from an earlier text that is gone, so they are replayed
      // from endTag. In "</b" within a script, "</" is handed on and 'b' is then read again with
      // pending at 0.
      readContent(std::string_view(endTag).substr(0, held), false);
    }
  }

  // The element's text, read where it stands (`here`: a refusal points into it) or held back
  // before a '<' that did not end the element.
  void readContent(std::string_view text, bool here) {
    if (text.empty()) return;
    std::optional<Refusal> inner;
    // The other special elements hold text with no language of its own, so it is passed over and
    // only their end tag matters.
    if (c_.element == Element::kScript) AdvanceScript(c_, text, inner);
    if (c_.element == Element::kStyle) AdvanceStyle(c_, text, inner);
    if (!inner) return;
    refuse(std::move(inner->reason));
    if (here) refusal_->offset += inner->offset;
  }

  void endContent() {
    std::optional<std::string> unfinished;
    if (c_.element == Element::kScript) unfinished = ScriptEndRefusal(c_);
    if (c_.element == Element::kStyle) unfinished = StyleEndRefusal(c_);
    if (unfinished)
      return refuse("the " + std::string(nameOf(c_.element)) + " element " + *unfinished);
    resetTag(c_);
    c_.element = Element::kNone;
    // Set after resetTag, which clears it. From here the rest of the end tag is read like any
    // other tag, attributes included, and only a '>' is handled right away.
    c_.endTag = true;
    c_.html = Html::kBeforeAttributeName;
    if (s_[i_] == '>') endOfTag();
  }

  // Belongs to the caller and is changed in place; it must outlive the run.
  Context& c_;
  std::string_view s_;
  std::size_t i_ = 0;
  std::optional<Refusal> refusal_;
};

}  // namespace

// Refusal offsets are relative to this text, not to the whole template, because each call starts a
// new Tokenizer at 0.
std::optional<Refusal> Advance(Context& context, std::string_view text) {
  return Tokenizer(context, text).Run();
}

// Expects context.attribute to be set already and keeps it; only the state of the previous value's
// language is dropped.
void StartValue(Context& context, Quote quote) {
  resetInner(context);
  context.html = Html::kValue;
  context.quote = quote;
}

// Prefixes are stripped first, so that "data-href" and "xlink:href" are both judged as "href", and
// "xmlns:svg" is caught before its prefix would be lost. The order of the tests matters after
// that: srcset has to be matched before the search for "src", which would otherwise make it a
// plain URL.
Attribute AttributeKindOf(std::string_view attributeName) {
  std::string name = text::AsciiLower(attributeName);
  if (name.starts_with("data-")) name.erase(0, 5);
  if (auto colon = name.find(':'); colon != std::string::npos) {
    if (name.substr(0, colon) == "xmlns") return Attribute::kUrl;
    name.erase(0, colon + 1);
  }
  if (name.starts_with("on")) return Attribute::kScript;
  if (name == "style") return Attribute::kStyle;
  if (name == "srcset" || name == "imagesrcset") return Attribute::kSrcset;
  if (name == "ping") return Attribute::kUrlList;
  static constexpr std::string_view kUrlAttributes[] = {
      "action", "archive",    "background", "cite",   "classid",  "codebase",
      "data",   "formaction", "href",       "icon",   "longdesc", "manifest",
      "poster", "profile",    "src",        "usemap", "xmlns"};
  // The substring tests reach beyond the list on purpose-made names: "data-image-url" becomes
  // "image-url" and is read as a URL.
  if (std::find(std::begin(kUrlAttributes), std::end(kUrlAttributes), name) !=
          std::end(kUrlAttributes) ||
      name.find("src") != std::string::npos || name.find("uri") != std::string::npos ||
      name.find("url") != std::string::npos) {
    return Attribute::kUrl;
  }
  return Attribute::kPlain;
}

}  // namespace templates::render
