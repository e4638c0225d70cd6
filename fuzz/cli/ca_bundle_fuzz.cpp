// The CA bundle index against OpenSSL's own reading of the same text. Whatever the index reads,
// OpenSSL reads too, with the same certificates in the same order and the same subjects; the
// index is the same however the text is cut into pieces; nothing crashes. The first byte of the
// input sets the size of the pieces, the rest is the bundle.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "pkg/trust/ca_bundle_index.h"

namespace {

using trust::BundleCertificate;

bool same(const BundleCertificate& a, const BundleCertificate& b) {
  return a.textBegin == b.textBegin && a.textEnd == b.textEnd &&
         a.withTrustSettings == b.withTrustSettings && a.subjectKey == b.subjectKey &&
         a.foldedSubjectKey == b.foldedSubjectKey;
}

std::uint64_t subjectKeyOf(const X509* certificate) {
  const unsigned char* der = nullptr;
  std::size_t size = 0;
  X509_NAME_get0_der(X509_get_subject_name(certificate), &der, &size);
  return trust::SubjectKey({reinterpret_cast<const char*>(der), size});
}

// The certificates OpenSSL's bundle loader reads from the text, or nullptr when it refuses it.
using Items = std::unique_ptr<STACK_OF(X509_INFO), void (*)(STACK_OF(X509_INFO)*)>;
Items readByOpenSSL(std::string_view text) {
  std::unique_ptr<BIO, decltype(&BIO_free)> input(
      BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  Items items(PEM_X509_INFO_read_bio(input.get(), nullptr, nullptr, const_cast<char*>("")),
              [](STACK_OF(X509_INFO) * read) { sk_X509_INFO_pop_free(read, X509_INFO_free); });
  ERR_clear_error();
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t pieceSize = 1 + data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto whole = trust::IndexBundle(text);
  trust::BundleIndexer indexer;
  for (std::size_t at = 0; at < text.size(); at += pieceSize) {
    indexer.Feed(text.substr(at, pieceSize));
  }
  const auto pieced = indexer.Finish();
  if (whole.has_value() != pieced.has_value()) std::abort();
  if (!whole) return 0;
  if (whole->size() != pieced->size()) std::abort();

  const Items items = readByOpenSSL(text);
  if (!items) std::abort();  // indexed, but OpenSSL refuses the bundle
  std::size_t next = 0;
  for (int i = 0; i < sk_X509_INFO_num(items.get()); ++i) {
    const X509* certificate = sk_X509_INFO_value(items.get(), i)->x509;
    if (certificate == nullptr) continue;
    if (next >= whole->size()) std::abort();
    const BundleCertificate& block = (*whole)[next];
    if (!same(block, (*pieced)[next])) std::abort();
    if (block.subjectKey != subjectKeyOf(certificate)) std::abort();
    const auto lines = text.substr(block.textBegin, block.textEnd - block.textBegin);
    const auto der = trust::DecodeBlock(lines);
    const auto subject = der ? trust::SubjectOf(*der) : std::nullopt;
    if (!subject || trust::SubjectKey(*subject) != block.subjectKey) std::abort();
    ++next;
  }
  if (next != whole->size()) std::abort();
  return 0;
}
