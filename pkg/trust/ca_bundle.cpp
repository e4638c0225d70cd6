#include "pkg/trust/ca_bundle.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/files/open_files.h"
#include "pkg/trust/ca_bundle_index.h"

namespace trust {

namespace {

// The reason text of the latest error in OpenSSL's error queue.
std::string openSSLReason() {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason != nullptr ? reason : "unknown reason";
}

// A larger file is left to OpenSSL as it stands.
constexpr std::int64_t kLargestIndexedFile = 16 << 20;

// A certificate block of the bundle, decoded for a lookup.
struct Candidate {
  std::size_t block;
  std::string der;
};

// The bundle behind one store's lookup: the open file, its index, and the certificates parsed
// so far. Owned by the lookup, so it lives as long as the store. The file itself is not held
// in memory: a lookup reads back the blocks it needs.
class LazyBundle {
 public:
  LazyBundle(files::ReadOnlyFile file, files::ReadOnlyFile::Stamp indexed, std::string path,
             std::vector<BundleCertificate> blocks, std::string where)
      : file_(std::move(file)),
        indexed_(indexed),
        path_(std::move(path)),
        blocks_(std::move(blocks)),
        parsed_(blocks_.size(), nullptr),
        where_(std::move(where)) {}
  ~LazyBundle() {
    for (X509* certificate : parsed_) X509_free(certificate);
  }
  LazyBundle(const LazyBundle&) = delete;
  LazyBundle& operator=(const LazyBundle&) = delete;

  // The lookup by subject: adds every certificate of the file with that subject to the store
  // and sets result to one of them (1), or finds none (0). It never fails otherwise: OpenSSL
  // 3.0 takes any other value for a found certificate.
  int bySubject(X509_LOOKUP* lookup, const X509_NAME* name, X509_OBJECT* result) {
    std::lock_guard lock(mutex_);
    if (refusal_) return 0;
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    const unsigned char* der = nullptr;
    std::size_t size = 0;
    if (loadedWhole_ || X509_NAME_get0_der(name, &der, &size) != 1) {
      return fromStore(store, name, result);
    }
    const std::string_view wanted(reinterpret_cast<const char*>(der), size);
    const auto folded = FoldedSubjectKey(wanted);
    // A name the index cannot compare is looked for in the whole file, loaded as OpenSSL
    // would have loaded it.
    if (!folded) return loadWhole(lookup) ? fromStore(store, name, result) : 0;
    auto found = candidates(name, wanted, *folded);
    if (refusal_ || found.empty()) return 0;
    return addAll(store, found, result);
  }

  std::optional<std::string> refusal() const {
    std::lock_guard lock(mutex_);
    if (!refusal_) return std::nullopt;
    return where_ + ": " + *refusal_;
  }

 private:
  // The blocks whose subject is the name: the same bytes, or a name OpenSSL holds equal. A name
  // OpenSSL holds equal folds to the same key, so the other blocks need not be read.
  std::vector<Candidate> candidates(const X509_NAME* name, std::string_view der,
                                    std::uint64_t folded) {
    const std::uint64_t key = SubjectKey(der);
    std::vector<Candidate> found;
    for (std::size_t i = 0; i < blocks_.size() && !refusal_; ++i) {
      const BundleCertificate& block = blocks_[i];
      if (block.subjectKey != key && block.foldedSubjectKey != folded) continue;
      auto certificate = readBlock(block);
      if (!certificate) return {};
      const auto subject = SubjectOf(*certificate);
      if (subject && (*subject == der || equalNames(*subject, name))) {
        found.push_back({i, std::move(*certificate)});
      }
    }
    return found;
  }

  // A block's DER read back from the file; std::nullopt, with the file refused, when the file
  // was changed where it stands or the block cannot be read again.
  std::optional<std::string> readBlock(const BundleCertificate& block) {
    if (file_.stamp() != indexed_) {
      refusal_ = "the file changed while it was in use";
      return std::nullopt;
    }
    const auto lines = file_.readBack(block.textBegin, block.textEnd);
    auto der = lines ? DecodeBlock(*lines) : std::nullopt;
    if (!der) refusal_ = "it could not be read again";
    return der;
  }

  static bool equalNames(std::string_view der, const X509_NAME* name) {
    ERR_set_mark();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    X509_NAME* parsed = d2i_X509_NAME(nullptr, &bytes, static_cast<long>(der.size()));
    const bool equal = parsed != nullptr && X509_NAME_cmp(parsed, name) == 0;
    X509_NAME_free(parsed);
    ERR_pop_to_mark();
    return equal;
  }

  int addAll(X509_STORE* store, const std::vector<Candidate>& found, X509_OBJECT* result) {
    X509* first = nullptr;
    for (const Candidate& candidate : found) {
      X509* certificate = parse(candidate);
      if (certificate == nullptr) return 0;
      // An equal certificate already there is kept; that is no failure.
      if (X509_STORE_add_cert(store, certificate) != 1) return 0;
      if (first == nullptr) first = certificate;
    }
    return setResult(result, first);
  }

  // The block's certificate, parsed as OpenSSL's bundle loader parses it; nullptr, with the
  // file refused, when it does not parse.
  X509* parse(const Candidate& candidate) {
    X509*& certificate = parsed_[candidate.block];
    if (certificate != nullptr) return certificate;
    ERR_set_mark();
    X509* parsed = X509_new();
    const auto* bytes = reinterpret_cast<const unsigned char*>(candidate.der.data());
    const long size = static_cast<long>(candidate.der.size());
    const bool ok = blocks_[candidate.block].withTrustSettings
                        ? d2i_X509_AUX(&parsed, &bytes, size) != nullptr
                        : d2i_X509(&parsed, &bytes, size) != nullptr;
    if (!ok) {
      refusal_ = "a certificate in it does not parse (" + openSSLReason() + ")";
      X509_free(parsed);
      parsed = nullptr;
    }
    ERR_pop_to_mark();
    certificate = parsed;
    return certificate;
  }

  // Every certificate and revocation list of the file into the store, by OpenSSL's own
  // loading of the file.
  bool loadWhole(X509_LOOKUP* lookup) {
    loadedWhole_ = true;
    ERR_set_mark();
    if (X509_load_cert_crl_file(lookup, path_.c_str(), X509_FILETYPE_PEM) == 0) {
      refusal_ = openSSLReason();
    }
    ERR_pop_to_mark();
    return !refusal_;
  }

  static int fromStore(X509_STORE* store, const X509_NAME* name, X509_OBJECT* result) {
    if (X509_STORE_lock(store) != 1) return 0;
    const X509_OBJECT* object =
        X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
    const int found = setResult(result, object ? X509_OBJECT_get0_X509(object) : nullptr);
    X509_STORE_unlock(store);
    return found;
  }

  // The result holds the certificate without a reference of its own: the store (and this
  // bundle) keep it alive, and the caller takes its own reference from the result.
  static int setResult(X509_OBJECT* result, X509* certificate) {
    if (certificate == nullptr || X509_OBJECT_set1_X509(result, certificate) != 1) return 0;
    X509_free(certificate);
    return 1;
  }

  mutable std::mutex mutex_;
  const files::ReadOnlyFile file_;
  const files::ReadOnlyFile::Stamp indexed_;
  const std::string path_;
  const std::vector<BundleCertificate> blocks_;
  std::vector<X509*> parsed_;  // by block, owned; nullptr until parsed
  const std::string where_;
  bool loadedWhole_ = false;
  std::optional<std::string> refusal_;
};

int bundleIndex() {
  static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int getBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                 X509_OBJECT* result) {
  auto* bundle = static_cast<LazyBundle*>(X509_LOOKUP_get_method_data(lookup));
  // Revocation lists are not looked up: a file whose index this is holds none.
  if (bundle == nullptr || type != X509_LU_X509 || name == nullptr || result == nullptr) return 0;
  return bundle->bySubject(lookup, name, result);
}

void freeBundle(X509_LOOKUP* lookup) {
  delete static_cast<LazyBundle*>(X509_LOOKUP_get_method_data(lookup));
}

X509_LOOKUP_METHOD* lookupMethod() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("CA bundle file, by subject");
    if (made != nullptr && (X509_LOOKUP_meth_set_get_by_subject(made, getBySubject) != 1 ||
                            X509_LOOKUP_meth_set_free(made, freeBundle) != 1)) {
      X509_LOOKUP_meth_free(made);
      made = nullptr;
    }
    return made;
  }();
  return method;
}

// The index of the open file, read once in pieces; std::nullopt when it cannot be read to its
// end or the index does not read it.
std::optional<std::vector<BundleCertificate>> indexFile(files::ReadOnlyFile& file) {
  BundleIndexer indexer;
  std::array<char, 16384> piece;
  for (;;) {
    const auto count = file.read(piece);
    if (!count) return std::nullopt;
    if (*count == 0) return indexer.Finish();
    indexer.Feed({piece.data(), *count});
  }
}

// The file's bundle when it is a regular file the index reads, unchanged while it is read;
// nullptr otherwise.
std::unique_ptr<LazyBundle> readBundle(const std::string& path, std::string where) {
  auto file = files::ReadOnlyFile::Open(path);
  const auto before = file ? file->stamp() : std::nullopt;
  if (!before || before->size > kLargestIndexedFile) return nullptr;
  auto blocks = indexFile(*file);
  if (!blocks || file->stamp() != before) return nullptr;
  return std::make_unique<LazyBundle>(std::move(*file), *before, path, std::move(*blocks),
                                      std::move(where));
}

// Gives the store a lookup over the bundle; false when the store has one already or OpenSSL
// cannot make one.
bool attach(X509_STORE* store, std::unique_ptr<LazyBundle>& bundle) {
  X509_LOOKUP_METHOD* method = lookupMethod();
  if (method == nullptr || bundleIndex() < 0) return false;
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method);
  if (lookup == nullptr || X509_LOOKUP_get_method_data(lookup) != nullptr) return false;
  if (X509_STORE_set_ex_data(store, bundleIndex(), bundle.get()) != 1) return false;
  X509_LOOKUP_set_method_data(lookup, bundle.release());
  return true;
}

}  // namespace

errors::Result<void> TrustBundleFile(X509_STORE* store, const std::string& path,
                                     std::string where) {
  if (auto bundle = readBundle(path, std::move(where)); bundle && attach(store, bundle)) {
    return {};
  }
  if (X509_STORE_load_file(store, path.c_str()) != 1)
    return errors::Failure(errors::Error(openSSLReason()));
  return {};
}

std::optional<std::string> RefusedBundleFile(const X509_STORE* store) {
  const int index = bundleIndex();
  const auto* bundle =
      index < 0 ? nullptr : static_cast<const LazyBundle*>(X509_STORE_get_ex_data(store, index));
  return bundle != nullptr ? bundle->refusal() : std::nullopt;
}

}  // namespace trust
