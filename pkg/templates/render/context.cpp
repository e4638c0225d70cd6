// Contexts as values: their key, how two branches' contexts join, and how messages name them.
#include <string>

#include "pkg/templates/render/context_internal.h"

namespace templates::render {
namespace {

// States that differ only in how far the scanner has got, such as kCode and kSlash, share one
// wording, so DescribeDifference has to tell them apart by other means. Callers append where the
// script stands.
std::string describeScript(const Context& context) {
  switch (context.js) {
    case Js::kCode:
    case Js::kSlash:
      return "JS code";
    case Js::kDoubleString:
    case Js::kSingleString:
      return "a JS string";
    case Js::kTemplate:
    case Js::kTemplateDollar:
      return "a JS template literal";
    case Js::kRegexp:
    case Js::kRegexpClass:
      return "a JS regular expression";
    case Js::kLineComment:
    case Js::kBlockComment:
    case Js::kBlockCommentStar:
      return "a JS comment";
  }
  return "JS";
}

std::string describeUrl(const Context& context) {
  switch (context.url) {
    case UrlPart::kStart:
    case UrlPart::kScheme:
    case UrlPart::kAfterValue:
      return "the start of a URL";
    case UrlPart::kPath:
      return "a URL's path";
    case UrlPart::kQuery:
      return "a URL's query or fragment";
    case UrlPart::kUnknown:
      return "an ambiguous part of a URL";
  }
  return "a URL";
}

std::string describeStyle(const Context& context) {
  switch (context.css) {
    case Css::kCode:
    case Css::kSlash:
      return "CSS";
    case Css::kDoubleString:
    case Css::kSingleString:
      return "a CSS string";
    case Css::kUrlOpen:
    case Css::kUrl:
    case Css::kUrlDouble:
    case Css::kUrlSingle:
      return describeUrl(context) + " in CSS url()";
    case Css::kComment:
    case Css::kCommentStar:
      return "a CSS comment";
  }
  return "CSS";
}

std::string describeValue(const Context& context) {
  switch (context.attribute) {
    case Attribute::kPlain:
      return "an attribute value";
    case Attribute::kUrl:
    case Attribute::kUrlList:
      return describeUrl(context) + " in an attribute";
    case Attribute::kSrcset:
      // Both of these are tested before the URL part, because describeUrl would word them as a
      // part of an address.
      if (context.srcset == Srcset::kDescriptors) return "a srcset descriptor";
      if (context.srcset == Srcset::kAfterCandidates) return "srcset candidates from an action";
      return describeUrl(context) + " in srcset";
    case Attribute::kScript:
      return describeScript(context) + " in an event handler";
    case Attribute::kStyle:
      return describeStyle(context) + " in a style attribute";
  }
  return "an attribute value";
}

std::string describeContent(const Context& context) {
  switch (context.element) {
    case Element::kScript:
      return describeScript(context) + " in a script element";
    case Element::kStyle:
      return describeStyle(context) + " in a style element";
    case Element::kTextarea:
      return "a textarea element";
    case Element::kTitle:
      return "a title element";
    default:
      return "a raw text element";
  }
}

// Whether a CSS name, with more of it after it, may still be "url".
bool mayBecomeUrl(std::string_view word) {
  // The test asks whether "url" begins with the word, not the reverse: "", "u", "ur" and "url"
  // pass, "urx" does not. The empty word passes because every string starts with it.
  return word == kUnknownName || std::string_view("url").starts_with(word);
}

// Settles what the finished word means for a following '/', but leaves the word itself in place
// for the caller to replace. An empty word has nothing to settle, and kJoinedWords stands for
// words that Join has already ended.
void endWord(Context& context) {
  if (context.word.empty() || context.word == kJoinedWords) return;
  if (InScript(context)) return SettleScript(context);
  context.slash = SlashAfterWord(context.word);
}

// After candidates that a value printed in one branch, and an address without a scheme or
// descriptors in the other: what follows is read as it would be after the candidates, which
// takes only what is safe after either.
void joinAfterCandidates(const Context& candidates, Context& other) {
  if (candidates.srcset != Srcset::kAfterCandidates) return;
  // An address that already has a scheme fails this test and keeps its own srcset state, so the
  // two sides stay different.
  const bool address = other.srcset == Srcset::kUrl && other.scheme.empty();
  if (!address && other.srcset != Srcset::kDescriptors) return;
  other.srcset = Srcset::kAfterCandidates;
  // Taking over the URL part as well keeps Join's later comparison from seeing a difference there
  // and falling back to kUnknown.
  other.url = candidates.url;
}

}  // namespace

// The html state is checked along with the kind: an attribute of kind kScript counts only once its
// value has begun, so kBeforeValue gives false.
bool InScript(const Context& context) {
  return (context.html == Html::kValue && context.attribute == Attribute::kScript) ||
         (context.html == Html::kContent && context.element == Element::kScript);
}

bool InStyle(const Context& context) {
  return (context.html == Html::kValue && context.attribute == Attribute::kStyle) ||
         (context.html == Html::kContent && context.element == Element::kStyle);
}

// Builds a string that differs whenever one of the listed fields differs. A field left out of both
// lists would let two contexts that differ only in it share a key.
std::string Context::Key() const {
  std::string key;
  for (int field : {static_cast<int>(html), static_cast<int>(element), static_cast<int>(endTag),
                    static_cast<int>(pending), static_cast<int>(dynamicName),
                    static_cast<int>(attribute), static_cast<int>(quote), static_cast<int>(url),
                    static_cast<int>(srcset), static_cast<int>(js), static_cast<int>(slash),
                    static_cast<int>(escape), static_cast<int>(css), static_cast<int>(head),
                    static_cast<int>(brace), static_cast<int>(label), static_cast<int>(property),
                    static_cast<int>(body), static_cast<int>(op)}) {
    // The comma keeps neighbouring numbers apart: 1 then 12 gives "1,12," while 11 then 2 gives
    // "11,2,".
    key += std::to_string(field);
    key += ',';
  }
  for (const std::string* text : {&name, &reference, &scheme, &word, &nest}) {
    // The length prefix marks where each text ends: "ab" then "c" gives "2:ab1:c", while "a" then
    // "bc" gives "1:a2:bc".
    key += std::to_string(text->size());
    key += ':';
    key += *text;
  }
  return key;
}

// Works on copies of both contexts, giving both sides the same value wherever a difference can be
// tolerated, then compares them. Whatever still differs at the end yields nullopt, and a joined
// result may equal neither input.
std::optional<Context> Join(const Context& a, const Context& b) {
  // An unreachable branch adds nothing to what follows, so the other side is taken whole. If both
  // are unreachable, the result is too.
  if (a.html == Html::kUnreachable) return b;
  if (b.html == Html::kUnreachable) return a;
  if (a == b) return a;
  Context x = a;
  Context y = b;
  if (x.word != y.word && InStyle(x)) {
    // More of a name may make "url" of one branch's word: then a '(' after it is refused.
    const bool url = mayBecomeUrl(x.word) || mayBecomeUrl(y.word);
    // "ur" and "color" become kUnknownName, "color" and "margin" become kLongName. Since
    // mayBecomeUrl accepts kUnknownName, the doubt survives a join with a further branch.
    x.word = y.word = url ? kUnknownName : kLongName;
  } else if (x.word != y.word) {
    // Each branch's word ends where the branch does, unless the text after goes on with it.
    endWord(x);
    // Both words must be ended before they are overwritten, since endWord reads them, and before
    // the slash comparison below, which reconciles what endWord sets.
    endWord(y);
    x.word.clear();
    x.word.push_back(kJoinedWords.front());
    y.word = x.word;
  }
  // What a '/' or a '{' would start, or which part of a URL a value lands in, may stay open:
  // only a '/' or a value there is refused, and a '{' there closes with a '}' of either kind.
  if (x.slash != y.slash) x.slash = y.slash = Slash::kUnknown;
  if (x.brace != y.brace) x.brace = y.brace = Brace::kUnknown;
  if (x.label != y.label) x.label = y.label = false;
  const auto equalsOrNone = [](char op) { return op == 0 || op == '=' || op == kJoinedEquals; };
  // No operator and '=' join into kJoinedEquals, which is itself accepted so that a third branch
  // can join the result. Another operator, such as '+' against none, stays different.
  if (x.op != y.op && equalsOrNone(x.op) && equalsOrNone(y.op)) x.op = y.op = kJoinedEquals;
  // The helper changes only its second argument, so it is called both ways round. It must run
  // before the URL comparison, because it may copy the URL part.
  joinAfterCandidates(x, y);
  joinAfterCandidates(y, x);
  // A differing scheme alone is enough to make the part unknown. The scheme text is cleared on
  // both sides, as it would otherwise keep them unequal.
  if (x.url != y.url || x.scheme != y.scheme) {
    x.url = y.url = UrlPart::kUnknown;
    x.scheme.clear();
    y.scheme.clear();
  }
  // Only inside a tag's name may the pending values differ; in other states the difference remains
  // and the join fails.
  if (x.html == Html::kTagName && x.pending != y.pending) x.pending = y.pending = kUnknownLength;
  if (x == y) return x;
  return std::nullopt;
}

std::string Describe(const Context& context) {
  switch (context.html) {
    case Html::kText:
      return "text";
    case Html::kTagOpen:
    case Html::kEndTagOpen:
    case Html::kMarkupDeclaration:
    case Html::kTagName:
      return "a tag's name";
    case Html::kBogusComment:
      return "a markup declaration";
    case Html::kCommentStart:
    case Html::kCommentStartDash:
    case Html::kComment:
    case Html::kCommentEndDash:
    case Html::kCommentEnd:
    case Html::kCommentEndBang:
      return "an HTML comment";
    case Html::kBeforeAttributeName:
    case Html::kAfterAttributeName:
    case Html::kBeforeValue:
      return "a tag";
    case Html::kAttributeName:
      return "an attribute name";
    case Html::kValue:
      return describeValue(context);
    case Html::kContent:
      return describeContent(context);
    case Html::kUnreachable:
      return "unreachable text";
  }
  return "text";
}

namespace {

// Where within what Describe names a context stands, for two contexts that it names alike.
std::string describePoint(const Context& context) {
  switch (context.html) {
    case Html::kTagOpen:
      return "just after '<'";
    case Html::kEndTagOpen:
      return "just after '</'";
    case Html::kMarkupDeclaration:
      return "just after '<!'";
    case Html::kTagName:
      return "inside the name";
    case Html::kBeforeAttributeName:
      return "before an attribute name";
    case Html::kAfterAttributeName:
      return "after an attribute name";
    case Html::kBeforeValue:
      return "before an attribute value";
    case Html::kValue:
      // Two values that Describe words alike can still differ in quoting, which decides where the
      // value ends.
      if (context.quote == Quote::kNone) return "unquoted";
      return context.quote == Quote::kDouble ? "in double quotes" : "in single quotes";
    default:
      return "";
  }
}

}  // namespace

// Compares the broad descriptions first, then the points within them. For kBeforeAttributeName and
// kBeforeValue, both "a tag", it gives "different places in a tag: before an attribute name and
// before an attribute value".
std::string DescribeDifference(const Context& a, const Context& b) {
  const std::string first = Describe(a);
  const std::string second = Describe(b);
  if (first != second) return "different contexts: " + first + " and " + second;
  const std::string firstPoint = describePoint(a);
  const std::string secondPoint = describePoint(b);
  // Testing one point for emptiness is enough, because states that share a description either all
  // have a point or all lack one.
  if (firstPoint.empty() || firstPoint == secondPoint) {
    return "different states of " + first + " that read what follows differently";
  }
  return "different places in " + first + ": " + firstPoint + " and " + secondPoint;
}

// Consumes one byte and returns true if it is a backslash or the byte a backslash escapes. The
// caller must ensure that i is within s. The flag lives in the context, so a backslash at the end
// of one piece of text still covers the first byte of the next.
bool TakeEscape(Context& context, std::string_view s, std::size_t& i) {
  // A pending escape is handled before looking for a backslash, so in a pair of backslashes the
  // second is consumed as escaped and does not start another escape.
  if (context.escape) {
    context.escape = false;
    ++i;
    return true;
  }
  if (s[i] == '\\') {
    context.escape = true;
    ++i;
    return true;
  }
  // Neither i nor the context has changed here, so the caller still has to read this byte and move
  // past it.
  return false;
}

}  // namespace templates::render
