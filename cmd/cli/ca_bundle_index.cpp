#include "cmd/cli/ca_bundle_index.h"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>

#include "pkg/text/text.h"

namespace cmd::client {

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

// Decodes base64 of whole groups, with "=" padding only at the very end; false for anything
// else.
bool decodeBase64(std::string_view encoded, std::string& out) {
  out.clear();
  if (encoded.empty() || encoded.size() % 4 != 0) return false;
  std::size_t padding = 0;
  while (padding < 2 && encoded[encoded.size() - 1 - padding] == '=') ++padding;
  out.reserve(encoded.size() / 4 * 3);
  for (std::size_t at = 0; at < encoded.size(); at += 4) {
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const bool pad = at + i >= encoded.size() - padding;
      const int value = pad ? 0 : kBase64Values[static_cast<unsigned char>(encoded[at + i])];
      if (value < 0) return false;
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    out += static_cast<char>(group >> 16);
    out += static_cast<char>(group >> 8 & 0xff);
    out += static_cast<char>(group & 0xff);
  }
  out.resize(out.size() - padding);
  return true;
}

// --- DER ----------------------------------------------------------------------------------------

struct Element {
  unsigned char tag = 0;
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

// The elements that make up content exactly, or std::nullopt.
std::optional<std::vector<Element>> children(std::string_view content) {
  std::vector<Element> elements;
  while (!content.empty()) {
    const auto element = readElement(content);
    if (!element) return std::nullopt;
    elements.push_back(*element);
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

bool hasTags(const std::vector<Element>& elements, std::initializer_list<unsigned char> tags) {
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
bool hasValidOptionalFields(const std::vector<Element>& fields) {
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
  const std::vector<Element> required(fields->begin() + static_cast<long>(at),
                                      fields->begin() + static_cast<long>(at + 6));
  const std::vector<Element> optional(fields->begin() + static_cast<long>(at + 6), fields->end());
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
  if (isFoldedAway(c)) return;
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  text::AppendRune(out, c);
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
      for (std::string_view rest = bytes; !rest.empty();) {
        const text::Rune rune = text::DecodeRune(rest);
        appendFolded(out, rune.value);
        rest.remove_prefix(rune.size);
      }
      return true;
    case 0x13:  // PrintableString
    case 0x14:  // T61String, read as Latin-1
    case 0x16:  // IA5String
      out += 'S';
      for (char c : bytes) appendFolded(out, static_cast<unsigned char>(c));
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

void appendSized(std::string& out, std::string_view piece) {
  const auto size = static_cast<std::uint32_t>(piece.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(size >> shift & 0xff);
  out += piece;
}

// One relative name (a SET of type-and-value pairs), its pairs in sorted order, as a set
// compares.
bool foldRelativeName(const Element& set, std::string& out) {
  if (set.tag != 0x31) return false;
  const auto pairs = children(set.content);
  if (!pairs || pairs->empty()) return false;
  std::vector<std::string> folded;
  for (const Element& pair : *pairs) {
    const auto parts = pair.tag == 0x30 ? children(pair.content) : std::nullopt;
    if (!parts || parts->size() != 2 || (*parts)[0].tag != 0x06) return false;
    std::string value;
    if (!foldValue((*parts)[1], value)) return false;
    std::string entry;
    appendSized(entry, (*parts)[0].content);
    appendSized(entry, value);
    folded.push_back(std::move(entry));
  }
  std::sort(folded.begin(), folded.end());
  for (const std::string& entry : folded) appendSized(out, entry);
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

bool isBase64Line(std::string_view line) {
  return !line.empty() && std::all_of(line.begin(), line.end(), [](char c) {
    return c == '=' || kBase64Values[static_cast<unsigned char>(c)] >= 0;
  });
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
  // The issuer's strings are checked as OpenSSL checks them when it parses the certificate.
  if (!folded || !FoldedSubjectKey(names->issuer.whole)) return std::nullopt;
  BundleCertificate indexed;
  indexed.withTrustSettings = withTrustSettings;
  indexed.subjectKey = SubjectKey(names->subject.whole);
  indexed.foldedSubjectKey = *folded;
  return indexed;
}

}  // namespace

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
  if (raw.size() + 1 > kLongestLine || raw.find('\0') != std::string_view::npos) {
    failed_ = true;
    return;
  }
  if (inBlock_) {
    inBlock(raw, stripped(raw), begin);
  } else {
    betweenBlocks(raw, stripped(raw), begin);
  }
}

void BundleIndexer::betweenBlocks(std::string_view raw, std::string_view line, std::size_t begin) {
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
  text_.clear();
  base64_.clear();
}

// A header, a blank line, a line that is not base64 or a wrong END line are not read here.
void BundleIndexer::inBlock(std::string_view raw, std::string_view line, std::size_t begin) {
  if (hasHighByte(raw)) {
    failed_ = true;
  } else if (line.starts_with(kEnd)) {
    const std::string_view rest = line.substr(kEnd.size());
    failed_ = !rest.starts_with(name_) || rest.substr(name_.size()) != kTail;
    if (!failed_) endBlock(begin);
  } else if (isBase64Line(line)) {
    text_.append(raw).push_back('\n');
    base64_ += line;
  } else {
    failed_ = true;
  }
}

void BundleIndexer::endBlock(std::size_t endLine) {
  inBlock_ = false;
  const BlockKind kind = kindOf(name_);
  if (kind == BlockKind::NotReadHere || !decodeBase64(base64_, der_)) {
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
  indexed->textKey = TextKey(text_);
  certificates_.push_back(*indexed);
}

std::optional<std::vector<BundleCertificate>> IndexBundle(std::string_view text) {
  BundleIndexer indexer;
  indexer.Feed(text);
  return indexer.Finish();
}

std::optional<std::string> DecodeBlock(std::string_view lines) {
  std::string base64;
  while (!lines.empty()) {
    const std::size_t newline = std::min(lines.find('\n'), lines.size());
    const std::string_view line = stripped(lines.substr(0, newline));
    if (!isBase64Line(line)) return std::nullopt;
    base64 += line;
    lines.remove_prefix(std::min(newline + 1, lines.size()));
  }
  std::string der;
  if (!decodeBase64(base64, der)) return std::nullopt;
  return der;
}

std::uint64_t TextKey(std::string_view lines) { return std::hash<std::string_view>{}(lines); }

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

}  // namespace cmd::client
