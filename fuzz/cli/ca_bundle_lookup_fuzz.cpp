// The lazy trust lookup (pkg/trust) against OpenSSL's own loading of the same bundle file. The
// input is the file. Every certificate OpenSSL trusts from it, the lookup finds by its subject;
// a file OpenSSL loads is never refused by the lookup; nothing crashes.
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "pkg/trust/ca_bundle.h"

namespace {

using Store = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

Store newStore() { return Store(X509_STORE_new(), X509_STORE_free); }

// The input as a file of this process's own, written anew for each input and removed once
// both stores have opened it (the lazy one reads back from the file it holds open).
const std::string& bundlePath() {
  static const std::string path = "/tmp/fuzz_cli_ca_bundle_lookup." + std::to_string(getpid());
  return path;
}

bool writeBundle(const uint8_t* data, size_t size) {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(bundlePath().c_str(), "wb"),
                                                     std::fclose);
  return file && std::fwrite(data, 1, size, file.get()) == size;
}

// Whether the lookup of lazy finds a certificate equal to certificate by its subject.
bool findsBySubject(X509_STORE* lazy, X509* certificate) {
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                          X509_STORE_CTX_free);
  std::unique_ptr<X509_OBJECT, decltype(&X509_OBJECT_free)> found(X509_OBJECT_new(),
                                                                  X509_OBJECT_free);
  if (!context || !found || X509_STORE_CTX_init(context.get(), lazy, nullptr, nullptr) != 1) {
    return true;  // out of memory: nothing to compare
  }
  STACK_OF(X509)* matches =
      X509_STORE_CTX_get1_certs(context.get(), X509_get_subject_name(certificate));
  bool equal = false;
  for (int index = 0; matches != nullptr && index < sk_X509_num(matches); ++index) {
    equal = equal || X509_cmp(sk_X509_value(matches, index), certificate) == 0;
  }
  sk_X509_pop_free(matches, X509_free);
  return equal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!writeBundle(data, size)) return 0;
  Store reference = newStore();
  Store lazy = newStore();
  const bool loaded = X509_STORE_load_file(reference.get(), bundlePath().c_str()) == 1;
  ERR_clear_error();
  const bool trusted = static_cast<bool>(trust::TrustBundleFile(lazy.get(), bundlePath(), "fuzz"));
  ERR_clear_error();
  std::remove(bundlePath().c_str());
  // A file OpenSSL refuses may be trusted at first: the lookup may learn only while looking up
  // that a certificate does not parse.
  if (loaded && !trusted) std::abort();
  if (!loaded) return 0;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(reference.get());
  for (int index = 0; index < sk_X509_OBJECT_num(objects); ++index) {
    X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, index));
    if (certificate != nullptr && !findsBySubject(lazy.get(), certificate)) std::abort();
  }
  if (trust::RefusedBundleFile(lazy.get())) std::abort();
  return 0;
}
