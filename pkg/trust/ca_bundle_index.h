// The index of a PEM bundle of CA certificates: where each certificate block is and whose
// subject it holds, found without parsing a certificate. The lazy trust lookup (ca_bundle.h)
// reads back and parses only the certificates whose subject a handshake asks for.
//
// The index reads bundles exactly as OpenSSL's PEM reader does, or not at all: it gives no
// index for a text that holds anything it does not read the same way, or anything OpenSSL
// would refuse that can be seen without parsing a certificate (a damaged block, a header, a key
// or revocation list, a block that is not well-formed DER, a name that cannot be compared).
// The caller then leaves the whole file to OpenSSL, so an unusual bundle behaves as before.
//
//   BundleIndexer indexer;
//   while (read a piece of the file) indexer.Feed(piece);
//   auto certificates = indexer.Finish();   // std::nullopt: let OpenSSL load the file
//
// A BundleIndexer is used by one thread at a time; the functions are pure and safe to call
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trust {

// One certificate block of a bundle.
struct BundleCertificate {
  // The block's base64 lines in the bundle: from the line after BEGIN to the END line.
  std::size_t textBegin = 0;
  std::size_t textEnd = 0;
  // A "TRUSTED CERTIFICATE" block: the certificate followed by OpenSSL's trust settings.
  bool withTrustSettings = false;
  // SubjectKey and FoldedSubjectKey of the certificate's subject.
  std::uint64_t subjectKey = 0;
  std::uint64_t foldedSubjectKey = 0;
};

// Decodes the base64 lines of a PEM block as they come, as OpenSSL's PEM reader decodes
// them when they are plain: whole groups of four characters, "=" padding only at the very end.
class Base64Lines {
 public:
  // Starts a block whose bytes go to out.
  void Start(std::string& out);
  // Adds a line (without its line end); false once the block is not such base64.
  bool Add(std::string_view line);
  // Whether the block was such base64 and held something.
  bool Finish() const;

 private:
  void addGroups(std::string_view characters);
  void addCharacter(int value);

  std::string* out_ = nullptr;
  std::uint32_t bits_ = 0;
  int carried_ = 0;  // characters of a group not complete yet
  std::size_t padding_ = 0;
  int bad_ = 0;  // negative once a character is not base64
  bool any_ = false;
};

// Indexes a bundle fed in pieces of any size, in file order.
class BundleIndexer {
 public:
  void Feed(std::string_view piece);
  // The certificate blocks in file order, each checked down to its DER structure, or
  // std::nullopt when the bundle is not read here (above); a bundle without a certificate is
  // not read here either.
  std::optional<std::vector<BundleCertificate>> Finish();

 private:
  void takeLine(std::string_view raw, std::size_t begin);
  void betweenBlocks(std::string_view raw, std::string_view stripped, std::size_t begin);
  void inBlock(std::string_view stripped, std::size_t begin);
  void endBlock(std::size_t endLine);

  std::size_t offset_ = 0;  // of the next byte fed
  std::string partial_;     // the start of a line not yet ended
  bool failed_ = false;
  std::vector<BundleCertificate> certificates_;
  // The block being read.
  bool inBlock_ = false;
  std::string name_;
  std::size_t textBegin_ = 0;
  Base64Lines base64_;
  std::string der_;
};

// IndexBundle(text): the index of a whole bundle text, as BundleIndexer gives it.
std::optional<std::vector<BundleCertificate>> IndexBundle(std::string_view text);

// The DER bytes of a block from its lines (the text from textBegin to textEnd), or
// std::nullopt when they are not base64 as the index read them.
std::optional<std::string> DecodeBlock(std::string_view lines);

// The subject name's DER (the whole Name element) inside a certificate's DER, as it stands.
std::optional<std::string_view> SubjectOf(std::string_view certificate);

// A key of a name's DER as it stands: equal bytes give equal keys.
std::uint64_t SubjectKey(std::string_view name);

// A key of a name that OpenSSL's name comparison cannot tell apart from names with the same
// key: every two names it holds equal (text values compared without regard to ASCII case,
// surrounding and repeated white space, or string type) have the same key, so a name whose
// key matches none in the bundle matches no certificate there. std::nullopt for a name whose
// strings OpenSSL could not compare (invalid UTF-8, a surrogate), with a value other than a
// usual string type, or that is not a Name.
std::optional<std::uint64_t> FoldedSubjectKey(std::string_view name);

}  // namespace trust
