#include "pkg/trust/ca_bundle_index.h"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <memory>
#include <span>

#include "pkg/text/text.h"

namespace trust {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kTail = "-----";
// OpenSSL's PEM reader takes a line in pieces of at most this many bytes, the newline
// included; a longer line would be read in pieces, so it is not read here.
constexpr std::size_t kLongestLine = 254;
// Certificates nest a dozen levels deep; deeper input is left to OpenSSL.
constexpr int kDeepestNesting = 32;

// --- Lines, as OpenSSL's PEM reader sees them ------------------------------------------------

// OpenSSL strips white space and control characters from the end of a line.
std::string_view stripped(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= ' ') raw.remove_suffix(1);
  return raw;
}

bool hasHighByte(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// --- Base64, as OpenSSL decodes a PEM block ---------------------------------------------------

constexpr std::array<signed char, 256> kBase64Values = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  }
  return values;
}();

// --- DER ----------------------------------------------------------------------------------------

struct Element {
  unsigned char tag;
  std::string_view whole;    // header and content
  std::string_view content;  // content only
};

bool isConstructed(unsigned char tag) { return (tag & 0x20) != 0; }

// The element at the start of bytes: one-byte tags and definite lengths only.
std::optional<Element> readElement(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const auto tag = static_cast<unsigned char>(bytes[0]);
  if ((tag & 0x1f) == 0x1f) return std::nullopt;
  const auto first = static_cast<unsigned char>(bytes[1]);
  std::size_t header = 2;
  std::size_t length = first;
  if (first >= 0x80) {
    const std::size_t count = first & 0x7f;
    if (count == 0 || count > 4 || bytes.size() < 2 + count) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) {
      length = length << 8 | static_cast<unsigned char>(bytes[2 + i]);
    }
    header += count;
  }
  if (length > bytes.size() - header) return std::nullopt;
  return Element{tag, bytes.substr(0, header + length), bytes.substr(header, length)};
}

// The elements that make up some content, held in place: a certificate's lists are short, and
// a longer one is left to OpenSSL.
class Elements {
 public:
  static constexpr std::size_t kMost = 16;

  Elements() {}  // the places are filled as elements are added
  bool add(const Element& element) {
    if (count_ == kMost) return false;
    std::construct_at(&places_.items[count_++], element);
    return true;
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const Element& operator[](std::size_t i) const { return places_.items[i]; }
  const Element* begin() const { return places_.items; }
  const Element* end() const { return places_.items + count_; }
  operator std::span<const Element>() const { return {places_.items, count_}; }
  std::span<const Element> span(std::size_t from, std::size_t count) const {
    return std::span<const Element>(places_.items + from, count);
  }

 private:
  union Places {
    Places() {}
    Element items[kMost];
  } places_;
  std::size_t count_ = 0;
};

// The elements that make up content exactly, or std::nullopt.
std::optional<Elements> children(std::string_view content) {
  std::optional<Elements> elements(std::in_place);  // one object, returned in place
  while (!content.empty()) {
    const auto element = readElement(content);
    if (!element || !elements->add(*element)) {
      elements.reset();
      break;
    }
    content.remove_prefix(element->whole.size());
  }
  return elements;
}

// Whether the content of a primitive universal element is what OpenSSL's parser accepts for
// its type: no empty or padded INTEGER, a BOOLEAN of one byte, a BIT STRING with at most 7
// unused bits, an empty NULL, an OBJECT IDENTIFIER of whole sub-identifiers, times and wide
// strings of possible lengths.
bool hasValidContent(const Element& element) {
  const std::string_view bytes = element.content;
  const auto at = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  switch (element.tag) {
    case 0x01:
      return bytes.size() == 1;
    case 0x02:
    case 0x0a:
      return !bytes.empty() && (bytes.size() == 1 || !((at(0) == 0x00 && at(1) < 0x80) ||
                                                       (at(0) == 0xff && at(1) >= 0x80)));
    case 0x03:
      return !bytes.empty() && at(0) <= 7;
    case 0x05:
      return bytes.empty();
    case 0x17:  // UTCTime
      return bytes.size() >= 13;
    case 0x18:  // GeneralizedTime
      return bytes.size() >= 15;
    case 0x1c:  // UniversalString
      return bytes.size() % 4 == 0;
    case 0x1e:  // BMPString
      return bytes.size() % 2 == 0;
    case 0x06:
      if (bytes.empty() || at(bytes.size() - 1) >= 0x80) return false;
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (at(i) == 0x80 && (i == 0 || at(i - 1) < 0x80)) return false;
      }
      return true;
    default:
      return true;
  }
}

// Whether the element and everything inside it is well-formed DER that OpenSSL's parser reads
// the same way: constructed elements made up exactly of their children, only SEQUENCE and SET
// constructed among the universal types, and valid contents.
bool isWellFormed(const Element& element, int depth = 0) {
  const bool universal = (element.tag & 0xc0) == 0;
  if (!isConstructed(element.tag)) return !universal || hasValidContent(element);
  if (universal && element.tag != 0x30 && element.tag != 0x31) return false;
  if (depth >= kDeepestNesting) return false;
  std::string_view content = element.content;
  while (!content.empty()) {
    const auto child = readElement(content);
    if (!child || !isWellFormed(*child, depth + 1)) return false;
    content.remove_prefix(child->whole.size());
  }
  return true;
}

bool hasTags(std::span<const Element> elements, std::initializer_list<unsigned char> tags) {
  return elements.size() == tags.size() &&
         std::equal(elements.begin(), elements.end(), tags.begin(),
                    [](const Element& element, unsigned char tag) { return element.tag == tag; });
}

// An AlgorithmIdentifier: an OBJECT IDENTIFIER and at most one parameter.
bool isAlgorithm(const Element& element) {
  const auto parts = element.tag == 0x30 ? children(element.content) : std::nullopt;
  return parts && !parts->empty() && parts->size() <= 2 && (*parts)[0].tag == 0x06;
}

// Validity: two times, each UTCTime or GeneralizedTime.
bool isValidity(const Element& element) {
  const auto times = element.tag == 0x30 ? children(element.content) : std::nullopt;
  return times && times->size() == 2 &&
         std::all_of(times->begin(), times->end(),
                     [](const Element& time) { return time.tag == 0x17 || time.tag == 0x18; });
}

// SubjectPublicKeyInfo: an algorithm and a BIT STRING.
bool isPublicKey(const Element& element) {
  const auto parts = element.tag == 0x30 ? children(element.content) : std::nullopt;
  return parts && parts->size() == 2 && isAlgorithm((*parts)[0]) && (*parts)[1].tag == 0x03;
}

// Extensions [3]: one SEQUENCE of extensions, each an OBJECT IDENTIFIER, an optional BOOLEAN
// and an OCTET STRING.
bool isExtensions(const Element& element) {
  const auto list = children(element.content);
  if (!list || list->size() != 1 || (*list)[0].tag != 0x30) return false;
  const auto extensions = children((*list)[0].content);
  return extensions && std::all_of(extensions->begin(), extensions->end(), [](const Element& e) {
           const auto parts = e.tag == 0x30 ? children(e.content) : std::nullopt;
           return parts && (hasTags(*parts, {0x06, 0x04}) || hasTags(*parts, {0x06, 0x01, 0x04}));
         });
}

// OpenSSL's trust settings after a certificate: a SEQUENCE of the optional fields trusted uses
// (OBJECT IDENTIFIERs), rejected uses [0] (the same), an alias (UTF8String), a key identifier
// (OCTET STRING) and other settings [1] (algorithms), in that order.
bool isTrustSettings(const Element& element) {
  const auto fields = element.tag == 0x30 ? children(element.content) : std::nullopt;
  if (!fields) return false;
  const auto identifiers = [](const Element& list) {
    const auto items = children(list.content);
    return items && std::all_of(items->begin(), items->end(),
                                [](const Element& item) { return item.tag == 0x06; });
  };
  const auto algorithms = [](const Element& list) {
    const auto items = children(list.content);
    return items && std::all_of(items->begin(), items->end(), isAlgorithm);
  };
  constexpr unsigned char order[] = {0x30, 0xa0, 0x0c, 0x04, 0xa1};
  std::size_t next = 0;
  for (const Element& field : *fields) {
    while (next < std::size(order) && order[next] != field.tag) ++next;
    if (next == std::size(order)) return false;
    if ((field.tag == 0x30 || field.tag == 0xa0) && !identifiers(field)) return false;
    if (field.tag == 0xa1 && !algorithms(field)) return false;
    ++next;
  }
  return true;
}

// The fields after the public key: the unique identifiers [1] and [2] and the extensions
// [3], each optional, in that order.
bool hasValidOptionalFields(std::span<const Element> fields) {
  unsigned last = 0;
  for (const Element& field : fields) {
    const unsigned number = field.tag & 0x1f;
    if ((field.tag & 0xc0) != 0x80 || number <= last || number > 3) return false;
    if (number == 3 && (field.tag != 0xa3 || !isExtensions(field))) return false;
    // A unique identifier is a BIT STRING.
    if (number < 3 &&
        (isConstructed(field.tag) || !hasValidContent(Element{0x03, field.whole, field.content}))) {
      return false;
    }
    last = number;
  }
  return true;
}

// The issuer and subject of a certificate whose structure is what X.509 says.
struct CertificateNames {
  Element issuer;
  Element subject;
};

std::optional<CertificateNames> certificateNames(const Element& certificate) {
  if (certificate.tag != 0x30) return std::nullopt;
  const auto parts = children(certificate.content);
  if (!parts || !hasTags(*parts, {0x30, 0x30, 0x03}) || !isAlgorithm((*parts)[1])) {
    return std::nullopt;
  }
  const auto fields = children((*parts)[0].content);
  if (!fields) return std::nullopt;
  // An explicit version [0] holds one INTEGER.
  std::size_t at = 0;
  if (!fields->empty() && (*fields)[0].tag == 0xa0) {
    const auto version = children((*fields)[0].content);
    if (!version || !hasTags(*version, {0x02})) return std::nullopt;
    at = 1;
  }
  if (fields->size() < at + 6) return std::nullopt;
  const auto required = fields->span(at, 6);
  const auto optional = fields->span(at + 6, fields->size() - at - 6);
  // serial number, signature, issuer, validity, subject, public key
  if (!hasTags(required, {0x02, 0x30, 0x30, 0x30, 0x30, 0x30}) || !isAlgorithm(required[1]) ||
      !isValidity(required[3]) || !isPublicKey(required[5]) || !hasValidOptionalFields(optional)) {
    return std::nullopt;
  }
  return CertificateNames{required[2], required[4]};
}

// --- Names, folded so that names OpenSSL holds equal fold alike ---------------------------------

bool isFoldedAway(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void appendFolded(std::string& out, char32_t c) {
  if (c >= 0x80) {
    text::AppendRune(out, c);
  } else if (!isFoldedAway(c)) {
    out += text::AsciiLower(static_cast<char>(c));
  }
}

// The characters of a one-byte string type: ASCII, which most names are, in one go; other
// bytes as the characters they stand for (UTF-8 sequences, or Latin-1).
void appendFoldedBytes(std::string& out, std::string_view bytes, bool utf8) {
  const std::size_t ascii = static_cast<std::size_t>(
      std::find_if(bytes.begin(), bytes.end(),
                   [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) -
      bytes.begin());
  out.reserve(out.size() + ascii);
  for (char c : bytes.substr(0, ascii)) {
    if (!isFoldedAway(static_cast<unsigned char>(c))) out.push_back(text::AsciiLower(c));
  }
  for (std::string_view rest = bytes.substr(ascii); !rest.empty();) {
    const text::Rune rune =
        utf8 ? text::DecodeRune(rest) : text::Rune{static_cast<unsigned char>(rest[0]), 1};
    appendFolded(out, rune.value);
    rest.remove_prefix(rune.size);
  }
}

// The characters of a fixed-width string type (BMPString, UniversalString), or false.
bool foldWide(std::string_view bytes, std::size_t width, std::string& out) {
  if (bytes.size() % width != 0) return false;
  for (std::size_t at = 0; at < bytes.size(); at += width) {
    char32_t c = 0;
    for (std::size_t i = 0; i < width; ++i) c = c << 8 | static_cast<unsigned char>(bytes[at + i]);
    if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return false;
    appendFolded(out, c);
  }
  return true;
}

// A value of a name: the string types OpenSSL compares by their text (converted to UTF-8), and
// NumericString, compared as it stands. Other types are not read here.
bool foldValue(const Element& value, std::string& out) {
  const std::string_view bytes = value.content;
  switch (value.tag) {
    case 0x0c:  // UTF8String
      if (text::FindInvalidUtf8(bytes)) return false;
      out += 'S';
      appendFoldedBytes(out, bytes, true);
      return true;
    case 0x13:  // PrintableString
    case 0x14:  // T61String, read as Latin-1
    case 0x16:  // IA5String
      out += 'S';
      appendFoldedBytes(out, bytes, false);
      return true;
    case 0x1e:  // BMPString
      out += 'S';
      return foldWide(bytes, 2, out);
    case 0x1c:  // UniversalString
      out += 'S';
      return foldWide(bytes, 4, out);
    case 0x12:  // NumericString, compared as it stands
      out += 'R';
      out += bytes;
      return true;
    default:
      // Other value types are rare in names, and OpenSSL refuses some of them; such a name is
      // left to OpenSSL.
      return false;
  }
}

// Appends a piece of a folded name with its size before it, so that no two names fold alike
// by where their pieces end.
template <typename Write>
bool appendSized(std::string& out, Write write) {
  const std::size_t mark = out.size();
  out.append(4, '\0');
  if (!write()) return false;
  const auto size = static_cast<std::uint32_t>(out.size() - mark - 4);
  for (std::size_t i = 0; i < 4; ++i) out[mark + i] = static_cast<char>(size >> (24 - 8 * i));
  return true;
}

// One type-and-value pair of a relative name.
bool foldPair(const Element& pair, std::string& out) {
  const auto parts = pair.tag == 0x30 ? children(pair.content) : std::nullopt;
  if (!parts || parts->size() != 2 || (*parts)[0].tag != 0x06) return false;
  const std::string_view type = (*parts)[0].content;
  const auto writeType = [&] {
    out.append(type);
    return true;
  };
  return appendSized(out, writeType) &&
         appendSized(out, [&] { return foldValue((*parts)[1], out); });
}

// One relative name (a SET of type-and-value pairs), its pairs in sorted order, as a set
// compares.
bool foldRelativeName(const Element& set, std::string& out) {
  if (set.tag != 0x31) return false;
  const auto pairs = children(set.content);
  if (!pairs || pairs->empty()) return false;
  if (pairs->size() == 1) {
    if (!foldPair((*pairs)[0], out)) return false;
  } else {
    std::vector<std::string> folded(pairs->size());
    for (std::size_t i = 0; i < pairs->size(); ++i) {
      if (!foldPair((*pairs)[i], folded[i])) return false;
    }
    std::sort(folded.begin(), folded.end());
    for (const std::string& pair : folded) out += pair;
  }
  out += '/';
  return true;
}

std::optional<std::string> foldName(std::string_view name) {
  const auto element = readElement(name);
  if (!element || element->tag != 0x30 || element->whole.size() != name.size()) {
    return std::nullopt;
  }
  const auto sets = children(element->content);
  if (!sets) return std::nullopt;
  std::string folded;
  folded.reserve(name.size() + 64);
  for (const Element& set : *sets) {
    if (!foldRelativeName(set, folded)) return std::nullopt;
  }
  return folded;
}

// --- Blocks -------------------------------------------------------------------------------------

enum class BlockKind { Certificate, TrustedCertificate, Skipped, NotReadHere };

// What OpenSSL's bundle loader makes of a block by its name: certificates are loaded, keys and
// revocation lists are parsed (and may fail), anything else is skipped.
BlockKind kindOf(std::string_view name) {
  if (name == "CERTIFICATE" || name == "X509 CERTIFICATE") return BlockKind::Certificate;
  if (name == "TRUSTED CERTIFICATE") return BlockKind::TrustedCertificate;
  if (name == "X509 CRL" || name.find("PRIVATE KEY") != std::string_view::npos) {
    return BlockKind::NotReadHere;
  }
  return BlockKind::Skipped;
}

// A certificate's DER checked and keyed, or std::nullopt.
std::optional<BundleCertificate> indexCertificate(std::string_view der, bool withTrustSettings) {
  const auto certificate = readElement(der);
  if (!certificate || !isWellFormed(*certificate)) return std::nullopt;
  if (withTrustSettings) {
    // The trust settings follow as one element; OpenSSL reads them too.
    const std::string_view rest = der.substr(certificate->whole.size());
    const auto settings = rest.empty() ? std::nullopt : readElement(rest);
    if (!rest.empty() && (!settings || settings->whole.size() != rest.size() ||
                          !isWellFormed(*settings) || !isTrustSettings(*settings))) {
      return std::nullopt;
    }
  }
  const auto names = certificateNames(*certificate);
  if (!names) return std::nullopt;
  const auto folded = FoldedSubjectKey(names->subject.whole);
  // The issuer's strings are checked as OpenSSL checks them when it parses the certificate
  // (a root's issuer is its subject).
  if (!folded ||
      (names->issuer.whole != names->subject.whole && !FoldedSubjectKey(names->issuer.whole))) {
    return std::nullopt;
  }
  BundleCertificate indexed;
  indexed.withTrustSettings = withTrustSettings;
  indexed.subjectKey = SubjectKey(names->subject.whole);
  indexed.foldedSubjectKey = *folded;
  return indexed;
}

}  // namespace

void Base64Lines::Start(std::string& out) {
  out_ = &out;
  out.clear();
  bits_ = 0;
  carried_ = 0;
  padding_ = 0;
  bad_ = 0;
  any_ = false;
}

bool Base64Lines::Add(std::string_view line) {
  // Nothing follows the padding, and a line holds something.
  if (padding_ > 0 || line.empty()) return false;
  any_ = true;
  // Padding ends the last line; a "=" anywhere else is not base64.
  while (padding_ < 2 && padding_ < line.size() && line[line.size() - 1 - padding_] == '=') {
    ++padding_;
  }
  line.remove_suffix(padding_);
  while (carried_ != 0 && !line.empty()) {
    addCharacter(kBase64Values[static_cast<unsigned char>(line[0])]);
    line.remove_prefix(1);
  }
  addGroups(line.substr(0, line.size() / 4 * 4));
  for (char c : line.substr(line.size() / 4 * 4)) {
    addCharacter(kBase64Values[static_cast<unsigned char>(c)]);
  }
  if (padding_ > 0) {
    // The padding completes the last group, whose padded bytes are not part of the block.
    if (carried_ + static_cast<int>(padding_) != 4) return false;
    for (std::size_t i = 0; i < padding_; ++i) addCharacter(0);
    out_->resize(out_->size() - padding_);
  }
  return bad_ >= 0;
}

bool Base64Lines::Finish() const { return any_ && bad_ >= 0 && carried_ == 0; }

void Base64Lines::addGroups(std::string_view characters) {
  const std::size_t at = out_->size();
  out_->resize(at + characters.size() / 4 * 3);
  char* to = out_->data() + at;
  const auto* from = reinterpret_cast<const unsigned char*>(characters.data());
  int bad = 0;
  for (std::size_t group = 0; group < characters.size() / 4; ++group, from += 4, to += 3) {
    const int a = kBase64Values[from[0]];
    const int b = kBase64Values[from[1]];
    const int c = kBase64Values[from[2]];
    const int d = kBase64Values[from[3]];
    bad |= a | b | c | d;
    const auto bits = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
    to[0] = static_cast<char>(bits >> 16);
    to[1] = static_cast<char>(bits >> 8 & 0xff);
    to[2] = static_cast<char>(bits & 0xff);
  }
  bad_ |= bad;
}

void Base64Lines::addCharacter(int value) {
  bad_ |= value;
  bits_ = bits_ << 6 | static_cast<std::uint32_t>(value & 0x3f);
  if (++carried_ < 4) return;
  out_->push_back(static_cast<char>(bits_ >> 16 & 0xff));
  out_->push_back(static_cast<char>(bits_ >> 8 & 0xff));
  out_->push_back(static_cast<char>(bits_ & 0xff));
  carried_ = 0;
  bits_ = 0;
}

void BundleIndexer::Feed(std::string_view piece) {
  while (!failed_ && !piece.empty()) {
    const std::size_t newline = piece.find('\n');
    if (newline == std::string_view::npos) {
      partial_ += piece;
      offset_ += piece.size();
      // A line too long to be read whole is not read here.
      failed_ = partial_.size() + 1 > kLongestLine;
      return;
    }
    const std::size_t begin = offset_ - partial_.size();
    if (partial_.empty()) {
      takeLine(piece.substr(0, newline), begin);
    } else {
      partial_ += piece.substr(0, newline);
      takeLine(partial_, begin);
      partial_.clear();
    }
    offset_ += newline + 1;
    piece.remove_prefix(newline + 1);
  }
}

std::optional<std::vector<BundleCertificate>> BundleIndexer::Finish() {
  if (!failed_ && !partial_.empty()) {
    const std::string last = std::move(partial_);
    partial_.clear();
    takeLine(last, offset_ - last.size());
  }
  // A block without its END line fails in OpenSSL; a bundle without a certificate too.
  if (failed_ || inBlock_ || certificates_.empty()) return std::nullopt;
  return std::move(certificates_);
}

void BundleIndexer::takeLine(std::string_view raw, std::size_t begin) {
  if (raw.size() + 1 > kLongestLine) {
    failed_ = true;
    return;
  }
  if (inBlock_) {
    inBlock(stripped(raw), begin);
  } else {
    betweenBlocks(raw, stripped(raw), begin);
  }
}

void BundleIndexer::betweenBlocks(std::string_view raw, std::string_view line, std::size_t begin) {
  // OpenSSL reads a line up to a NUL byte; in a block, a NUL is not base64 and fails there.
  if (raw.find('\0') != std::string_view::npos) {
    failed_ = true;
    return;
  }
  // What OpenSSL makes of a BEGIN line with other bytes depends on its version (some skip a
  // byte-order mark before it) and on the sign of char (which trailing bytes it strips).
  if (raw.find(kBegin.substr(0, kBegin.size() - 1)) != std::string_view::npos && hasHighByte(raw)) {
    failed_ = true;
    return;
  }
  if (!line.starts_with(kBegin) || line.size() < kBegin.size() + kTail.size() ||
      !line.ends_with(kTail)) {
    return;  // text between blocks
  }
  name_ = line.substr(kBegin.size(), line.size() - kBegin.size() - kTail.size());
  inBlock_ = true;
  textBegin_ = begin + raw.size() + 1;
  base64_.Start(der_);
}

// A header, a blank line, a line that is not base64 (bytes of 0x80 and above included, which
// are not stripped here) or a wrong END line are not read here.
void BundleIndexer::inBlock(std::string_view line, std::size_t begin) {
  if (line.starts_with(kEnd)) {
    const std::string_view rest = line.substr(kEnd.size());
    failed_ = !rest.starts_with(name_) || rest.substr(name_.size()) != kTail;
    if (!failed_) endBlock(begin);
  } else {
    failed_ = !base64_.Add(line);
  }
}

void BundleIndexer::endBlock(std::size_t endLine) {
  inBlock_ = false;
  const BlockKind kind = kindOf(name_);
  if (kind == BlockKind::NotReadHere || !base64_.Finish()) {
    failed_ = true;
    return;
  }
  if (kind == BlockKind::Skipped) return;
  auto indexed = indexCertificate(der_, kind == BlockKind::TrustedCertificate);
  if (!indexed) {
    failed_ = true;
    return;
  }
  indexed->textBegin = textBegin_;
  indexed->textEnd = endLine;
  certificates_.push_back(*indexed);
}

std::optional<std::vector<BundleCertificate>> IndexBundle(std::string_view text) {
  BundleIndexer indexer;
  indexer.Feed(text);
  return indexer.Finish();
}

std::optional<std::string> DecodeBlock(std::string_view lines) {
  std::string der;
  Base64Lines base64;
  base64.Start(der);
  while (!lines.empty()) {
    const std::size_t newline = std::min(lines.find('\n'), lines.size());
    if (!base64.Add(stripped(lines.substr(0, newline)))) return std::nullopt;
    lines.remove_prefix(std::min(newline + 1, lines.size()));
  }
  if (!base64.Finish()) return std::nullopt;
  return der;
}

std::optional<std::string_view> SubjectOf(std::string_view certificate) {
  const auto element = readElement(certificate);
  if (!element) return std::nullopt;
  const auto names = certificateNames(*element);
  if (!names) return std::nullopt;
  return names->subject.whole;
}

std::uint64_t SubjectKey(std::string_view name) { return std::hash<std::string_view>{}(name); }

std::optional<std::uint64_t> FoldedSubjectKey(std::string_view name) {
  const auto folded = foldName(name);
  if (!folded) return std::nullopt;
  return std::hash<std::string_view>{}(*folded);
}

}  // namespace trust
