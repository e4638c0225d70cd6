// Trust from a CA bundle file, looked up lazily: every bundle, usual, damaged or odd, gives the
// verdict OpenSSL's own loading of the same file gives, and a usual bundle parses only the
// certificates a chain needs. The certificates are made here, with throwaway keys.
#include "pkg/trust/ca_bundle.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "pkg/trust/ca_bundle_index.h"
#include "tests/support/files.h"
#include "tests/support/network_post.h"
#include "tests/support/raw_server.h"

namespace trust {
namespace {

using test_support::TempDir;
using Certificate = std::shared_ptr<X509>;
using Key = std::shared_ptr<EVP_PKEY>;
using Name = std::shared_ptr<X509_NAME>;

// Makes a new P-256 key pair held by a shared pointer whose deleter is EVP_PKEY_free, so
// certificates, fixtures and server contexts can share it without deciding who frees it.
Key newKey() { return Key(EVP_EC_gen("P-256"), EVP_PKEY_free); }

// A name of (field, value, ASN.1 string type, set) entries; an entry with set 0 starts a new
// relative name, -1 joins the previous one (a multi-valued relative name).
Name makeName(std::initializer_list<std::tuple<const char*, std::string, int, int>> entries) {
  Name name(X509_NAME_new(), X509_NAME_free);
  for (const auto& [field, value, type, set] : entries) {
    // The type is a plain ASN.1 tag without OpenSSL's MBSTRING flag, so the bytes go in as given,
    // with no conversion or character check. Tests rely on this to write BMPString bytes and
    // broken UTF-8. The size is passed explicitly because a BMPString of ASCII text has a zero
    // byte before each character. The -1 appends the entry at the end of the name.
    X509_NAME_add_entry_by_txt(name.get(), field, type,
                               reinterpret_cast<const unsigned char*>(value.data()),
                               static_cast<int>(value.size()), -1, set);
  }
  return name;
}
// A name with a single CN entry. Passing a type changes the string's tag but not its bytes, so the
// caller must encode the value to fit.
Name commonName(const std::string& value, int type = V_ASN1_UTF8STRING) {
  return makeName({{"CN", value, type, 0}});
}

// The wishes for one certificate, filled in by position, so the order of the fields matters to the
// callers. The keys are references: an Issue is meant to live no longer than the call to issue()
// it is written in. The times are seconds from now; by default a certificate is a CA, valid since
// an hour ago and for another day.
struct Issue {
  Name subject;
  const Key& key;
  Name issuer;
  const Key& signer;
  bool authority = true;
  long from = -3600;
  long to = 86400;
  std::string names = {};  // subject alternative names, for a server
};

// Builds and signs a certificate from the wishes. With equal subject and issuer and the same key
// twice it is self-signed, which is how the roots here are made. The signature must come last,
// since it covers the fields and extensions set before it.
Certificate issue(const Issue& wanted) {
  Certificate certificate(X509_new(), X509_free);
  X509* x = certificate.get();
  // Atomic and shared by all calls, so each certificate made in a run gets a serial number of its
  // own, even two with the same name and key.
  static std::atomic<long> serial = 1;
  // The encoded version counts from zero: 2 means X.509 version 3, the one that may carry
  // extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_gmtime_adj(X509_getm_notBefore(x), wanted.from);
  X509_gmtime_adj(X509_getm_notAfter(x), wanted.to);
  X509_set_pubkey(x, wanted.key.get());
  X509_set_subject_name(x, wanted.subject.get());
  X509_set_issuer_name(x, wanted.issuer.get());
  // The extension values are short texts that OpenSSL's configuration parser turns into DER. They
  // name no configuration section, so no database is needed, and the certificate stands as both
  // issuer and subject of the context.
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, x, x, nullptr, nullptr, 0);
  std::vector<std::pair<int, std::string>> extensions = {
      {NID_basic_constraints, wanted.authority ? "critical,CA:TRUE" : "critical,CA:FALSE"}};
  // CAs and other certificates without names get no subject alternative name extension at all,
  // rather than an empty one.
  if (!wanted.names.empty()) extensions.emplace_back(NID_subject_alt_name, wanted.names);
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    // X509_add_ext stores a copy, so the extension made here is still ours to free.
    X509_add_ext(x, extension, -1);
    X509_EXTENSION_free(extension);
  }
  X509_sign(x, wanted.signer.get(), EVP_sha256());
  return certificate;
}

// Writes a certificate as a PEM block through a memory BIO. With trust settings the block is
// labelled TRUSTED CERTIFICATE and carries what was attached to the X509 object; without them
// those settings are left out.
std::string pem(const Certificate& certificate, bool withTrustSettings = false) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (withTrustSettings) {
    PEM_write_bio_X509_AUX(bio.get(), certificate.get());
  } else {
    PEM_write_bio_X509(bio.get(), certificate.get());
  }
  char* data = nullptr;
  // The pointer refers to the BIO's own buffer, so the text is copied into the result before the
  // BIO is freed on return.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::string der(const Certificate& certificate) {
  // Starting from a null pointer makes i2d_X509 allocate the buffer itself, which is then released
  // with OPENSSL_free.
  unsigned char* bytes = nullptr;
  const int length = i2d_X509(certificate.get(), &bytes);
  std::string result(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
  OPENSSL_free(bytes);
  return result;
}

// DER bytes as a PEM certificate block, 64 characters a line.
std::string pemOf(std::string_view bytes, std::string_view label = "CERTIFICATE") {
  // Base64 takes four characters for every three bytes begun, and EVP_EncodeBlock also writes a
  // closing NUL, hence the extra one. For 60 bytes this is 4 * 20 + 1 = 81; the returned length,
  // 80, then cuts the NUL off, and the lines come out as 64 and 16 characters.
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  encoded.resize(static_cast<std::size_t>(EVP_EncodeBlock(
      reinterpret_cast<unsigned char*>(encoded.data()),
      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()))));
  std::string block = "-----BEGIN " + std::string(label) + "-----\n";
  for (std::size_t at = 0; at < encoded.size(); at += 64) block += encoded.substr(at, 64) + "\n";
  return block + "-----END " + std::string(label) + "-----\n";
}

// Replaces each "\n" with the given line end. The text must have bare "\n" ends, as pem() and
// pemOf() write them, or a "\r" already there would be doubled.
std::string withLineEnds(std::string text, std::string_view end) {
  std::string result;
  for (char c : text) {
    if (c == '\n') {
      result += end;
    } else {
      result += c;
    }
  }
  return result;
}

// A root, an intermediate and a server under them; CAs that have nothing to do with them; and
// variants of the root.
struct Authorities {
  // Members are initialized in the order they are declared, and later ones use earlier ones: keys
  // and names must stay above the certificates made from them, and otherKey above others.
  Key rootKey = newKey();
  Key intermediateKey = newKey();
  Key serverKey = newKey();
  Key otherKey = newKey();
  Name rootName = makeName({{"C", "DE", V_ASN1_PRINTABLESTRING, 0},
                            {"O", "Korvanta Test", V_ASN1_UTF8STRING, 0},
                            {"CN", "Korvanta Test Root", V_ASN1_UTF8STRING, 0}});
  Certificate root = issue({rootName, rootKey, rootName, rootKey});
  // The same name and key as the root, but valid from three days ago to two days ago. It fits as
  // the intermediate's issuer just as the root does, so only its dates tell the two apart.
  Certificate expiredRoot =
      issue({rootName, rootKey, rootName, rootKey, true, -3 * 86400, -2 * 86400});
  Name intermediateName = commonName("Korvanta Test Intermediate");
  Certificate intermediate = issue({intermediateName, intermediateKey, rootName, rootKey});
  Certificate server = issue({commonName("localhost"), serverKey, intermediateName, intermediateKey,
                              false, -3600, 86400, "DNS:localhost"});
  // Forty self-signed CAs with distinct names but one shared key. Names are what the index goes
  // by, so sharing the key saves making forty.
  std::vector<Certificate> others = [this] {
    std::vector<Certificate> made;
    for (int i = 0; i < 40; ++i) {
      const Name name = commonName("Unrelated CA " + std::to_string(i));
      made.push_back(issue({name, otherKey, name, otherKey}));
    }
    return made;
  }();

  // The first count of the unrelated CAs as one text, in order; a count above 40 gives all 40.
  std::string othersPem(std::size_t count = 40) const {
    std::string text;
    for (std::size_t i = 0; i < count && i < others.size(); ++i) text += pem(others[i]);
    return text;
  }
};

// Made once on first use and then shared by the tests, which spares making the keys and
// certificates again. It must not be changed by a test: one that needs a variant copies a
// certificate, as withServerTrust does, or issues another.
const Authorities& authorities() {
  static const Authorities made;
  return made;
}

// What a trust store makes of the server's chain: whether the file loaded at all, and the
// verification's result.
struct Verdict {
  bool loaded = false;
  int result = X509_V_OK;

  // Compares both fields, so a refusal must carry the same result everywhere to equal another
  // refusal; refused() fixes it at 0.
  bool operator==(const Verdict&) const = default;
  std::string describe() const {
    if (!loaded) return "the file is refused";
    if (result == X509_V_OK) return "trusted";
    return std::string("not trusted: ") + X509_verify_cert_error_string(result);
  }
};
const Verdict kTrusted{true, X509_V_OK};
Verdict refused() { return Verdict{false, 0}; }
// Despite the name this wraps any verification result of a loaded file. Given X509_V_OK it equals
// kTrusted, which lets byOpenSSL and byLazyBundle pass on what verify returns without a branch.
Verdict notTrusted(int result) { return Verdict{true, result}; }

// Verifies the server's chain (the intermediate sent along) for host localhost, as a TLS
// client does.
int verify(X509_STORE* store, const Certificate& server, const Certificate& sentAlong) {
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                          X509_STORE_CTX_free);
  // The stack borrows its certificates: sk_X509_free releases the stack and not what it holds,
  // which matches the push below that takes no reference.
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> chain(
      sk_X509_new_null(), [](STACK_OF(X509) * certificates) { sk_X509_free(certificates); });
  sk_X509_push(chain.get(), sentAlong.get());
  X509_STORE_CTX_init(context.get(), store, server.get(), chain.get());
  // The "ssl_server" defaults set the purpose and the trust to check for a TLS server. Without
  // them the server trust settings of a TRUSTED CERTIFICATE block, such as a rejection, would not
  // be asked for.
  X509_STORE_CTX_set_default(context.get(), "ssl_server");
  // A length of 0 tells OpenSSL that the host name ends at its NUL.
  X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(context.get()), "localhost", 0);
  const int verified = X509_verify_cert(context.get());
  return verified == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context.get());
}

using SSLContext = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
SSLContext clientContext() { return SSLContext(SSL_CTX_new(TLS_client_method()), SSL_CTX_free); }

// The reference: OpenSSL's own loading of the file.
Verdict byOpenSSL(const std::string& path) {
  const Authorities& pki = authorities();
  SSLContext tls = clientContext();
  if (SSL_CTX_load_verify_locations(tls.get(), path.c_str(), nullptr) != 1) return refused();
  return notTrusted(verify(SSL_CTX_get_cert_store(tls.get()), pki.server, pki.intermediate));
}

Verdict byLazyBundle(const std::string& path) {
  const Authorities& pki = authorities();
  SSLContext tls = clientContext();
  X509_STORE* store = SSL_CTX_get_cert_store(tls.get());
  if (!TrustBundleFile(store, path, "the bundle")) return refused();
  const int result = verify(store, pki.server, pki.intermediate);
  // A lazily read bundle can also turn out to be bad while a certificate is looked up. The refusal
  // is therefore asked for after the verification and takes the place of its result, which would
  // otherwise read as a plain missing issuer.
  if (RefusedBundleFile(store)) return refused();
  return notTrusted(result);
}

// Counts the objects the store holds now. With a lazy bundle this shows how many certificates have
// been parsed into it so far.
std::size_t storedCertificates(X509_STORE* store) {
  return static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)));
}

// The certificate with OpenSSL's trust settings for servers, trusted or rejected, as a
// TRUSTED CERTIFICATE block.
std::string withServerTrust(const Certificate& certificate, bool trusted) {
  // The settings are attached to the X509 object itself, so they go on a copy: the certificate
  // passed in is usually the shared root, which other cases need without them.
  Certificate copy(X509_dup(certificate.get()), X509_free);
  if (trusted) {
    X509_add1_trust_object(copy.get(), OBJ_nid2obj(NID_server_auth));
  } else {
    X509_add1_reject_object(copy.get(), OBJ_nid2obj(NID_server_auth));
  }
  return pem(copy, true);
}

std::string privateKeyPem(const Key& key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  // No cipher and no passphrase are given, so the key is written unencrypted and reading it needs
  // no prompt.
  PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// A PEM block with its base64 on one line.
std::string onOneLine(const std::string& block) {
  const std::size_t begin = block.find('\n') + 1;
  const std::size_t end = block.find("-----END");
  std::string base64 = block.substr(begin, end - begin);
  std::erase(base64, '\n');
  return block.substr(0, begin) + base64 + "\n" + block.substr(end);
}

// Flips the last byte of the first occurrence of an OBJECT IDENTIFIER's encoding, which leaves
// the DER's framing whole but the identifier unreadable.
std::string withDamagedIdentifier(std::string bytes, std::string_view identifier) {
  const auto at = bytes.find(identifier);
  // Setting the top bit of an identifier's last byte says that another byte of the same number
  // follows, which there is not. For 06 03 55 1d 13 the last byte becomes 93 while the length
  // stays 3. Bytes without the identifier are returned unchanged.
  if (at != std::string::npos) bytes[at + identifier.size() - 1] |= '\x80';
  return bytes;
}

TEST(CABundle, EveryBundleGetsOpenSSLsOwnVerdict) {
  const Authorities& pki = authorities();
  const std::string root = pem(pki.root);
  const std::string others = pki.othersPem(20);
  std::string damagedBase64 = root;
  // The tenth character of the first base64 line becomes one outside the base64 alphabet; the
  // length of the line does not change.
  damagedBase64[root.find('\n') + 10] = '!';
  const std::string rootDer = der(pki.root);
  const std::string trustedForServers = withServerTrust(pki.root, true);
  const std::string rejectedForServers = withServerTrust(pki.root, false);
  // The root's name written otherwise than the intermediate names its issuer: other string
  // types, case and spaces. OpenSSL holds the names equal.
  std::string bmpName;  // BMPString wants two bytes a character
  // Each ASCII character becomes a zero byte and itself, the big-endian order of a BMPString:
  // these 20 characters give 40 bytes.
  for (char c : std::string(" Korvanta Test root ")) bmpName += std::string{'\0', c};
  const Name otherRootName = makeName({{"C", "DE", V_ASN1_UTF8STRING, 0},
                                       {"O", "korvanta  TEST", V_ASN1_PRINTABLESTRING, 0},
                                       {"CN", bmpName, V_ASN1_BMPSTRING, 0}});
  // It has the root's key, so the intermediate's signature checks out against it. Whether it is
  // found depends on the name comparison alone.
  const Certificate rootWrittenOtherwise =
      issue({otherRootName, pki.rootKey, otherRootName, pki.rootKey});
  const Certificate expiredWrittenOtherwise =
      issue({otherRootName, pki.rootKey, otherRootName, pki.rootKey, true, -3 * 86400, -2 * 86400});
  // A UTF8String that is not UTF-8, written into the DER where the name stands.
  std::string unreadableName = der(pki.others[0]);
  // The name stands twice in a self-signed certificate, as issuer and as subject, so the loop
  // changes both. The byte 0xff occurs nowhere in UTF-8. Replacing one byte by one keeps the DER
  // lengths right, and the changed place no longer matches, so the search moves on.
  for (auto at = unreadableName.find("Unrelated CA 0"); at != std::string::npos;
       at = unreadableName.find("Unrelated CA 0", at)) {
    unreadableName[at] = '\xff';
  }

  struct Case {
    std::string name;
    std::string text;
    Verdict expected;
    bool readHere;  // indexed, rather than left to OpenSSL whole
  };
  // Everything after the BEGIN line, so that a case can put its own BEGIN line and a header in
  // front of it.
  const std::string body = root.substr(root.find('\n') + 1);
  // The offset just past the first base64 line: the first line end closes the BEGIN line, the
  // second closes that base64 line. The blank line of the case below goes in here.
  const std::size_t secondLine = root.find('\n', root.find('\n') + 1) + 1;
  // The verdict and readHere are separate matters. A private key beside the root is trusted by
  // OpenSSL, yet the index declines the file, so the lazy way must reach the same verdict by
  // leaving it all to OpenSSL. The PUBLIC KEY blocks hold 60 arbitrary bytes of a certificate: a
  // block of another kind needs good base64 but is not parsed as a key. An intermediate found in
  // the store without its root also gives another error than a chain for which the store has
  // nothing.
  const Case cases[] = {
      {"the root among others", others + root + others, kTrusted, true},
      {"the root alone", root, kTrusted, true},
      {"only the intermediate", pem(pki.intermediate),
       notTrusted(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT), true},
      {"no matching CA", others, notTrusted(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY), true},
      {"an expired CA", others + pem(pki.expiredRoot), notTrusted(X509_V_ERR_CERT_HAS_EXPIRED),
       true},
      {"an expired CA, then the renewed one", pem(pki.expiredRoot) + others + root, kTrusted, true},
      {"the renewed CA, then the expired one", root + pem(pki.expiredRoot), kTrusted, true},
      {"a CA twice", root + others + root, kTrusted, true},
      {"the CA's name written otherwise", others + pem(rootWrittenOtherwise), kTrusted, true},
      {"an expired CA and the renewed one written otherwise",
       pem(pki.expiredRoot) + pem(rootWrittenOtherwise), kTrusted, true},
      {"the renewed CA and the expired one written otherwise", root + pem(expiredWrittenOtherwise),
       kTrusted, true},
      {"a damaged block", others + damagedBase64 + root, refused(), false},
      {"a block cut short", others + pemOf(rootDer.substr(0, rootDer.size() - 20)) + root,
       refused(), false},
      {"an unused CA with an unreadable identifier",
       pemOf(withDamagedIdentifier(der(pki.others[0]), "\x06\x03\x55\x1d\x13")) + root, refused(),
       false},
      {"an unused CA with a name that is not UTF-8", pemOf(unreadableName) + root, refused(),
       false},
      {"a block without its END line", root + "-----BEGIN CERTIFICATE-----\nMIIB\n", refused(),
       false},
      {"an END line of another kind",
       root + pemOf(rootDer).substr(0, pemOf(rootDer).find("-----END")) +
           "-----END X509 CRL-----\n",
       refused(), false},
      {"a public key block", pemOf(rootDer.substr(10, 60), "PUBLIC KEY") + root, kTrusted, true},
      {"a block of another kind that is not base64",
       "-----BEGIN SOMETHING-----\n%%%%\n-----END SOMETHING-----\n" + root, refused(), false},
      {"a private key", privateKeyPem(pki.otherKey) + root, kTrusted, false},
      {"CRLF line ends", withLineEnds(others + root, "\r\n"), kTrusted, true},
      {"text between blocks",
       "# Korvanta test bundle\nBag Attributes\n    friendlyName: root\n" + root +
           "\n\ntrailing words -----\n",
       kTrusted, true},
      {"trusted for servers", others + trustedForServers, kTrusted, true},
      {"rejected for servers", others + rejectedForServers, notTrusted(X509_V_ERR_CERT_REJECTED),
       true},
      {"trust settings of another shape",
       others + pemOf(rootDer + "\x30\x0c\x30\x0a\x46\x08\x2b\x06\x01\x05\x05\x07\x03\x01",
                      "TRUSTED CERTIFICATE"),
       refused(), false},
      {"a byte-order mark before the first block", "\xef\xbb\xbf" + root + others, kTrusted, false},
      {"a byte-order mark before a later block", others + "# the root\n\xef\xbb\xbf" + root,
       notTrusted(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY), false},
      {"a line longer than OpenSSL reads at once", onOneLine(root), kTrusted, false},
      {"a header in a block", "-----BEGIN CERTIFICATE-----\nComment: the root\n\n" + body,
       refused(), false},
      {"a blank line in a block", root.substr(0, secondLine) + "\n" + root.substr(secondLine),
       refused(), false},
      {"an empty file", "", refused(), false},
      {"no certificate at all", pemOf(rootDer.substr(10, 60), "PUBLIC KEY"), refused(), false},
  };
  TempDir folder;
  for (const auto& testCase : cases) {
    const std::string path = folder / "bundle.pem";
    test_support::writeFile(path, testCase.text);
    // The reference is first held against the expected verdict, so that a differing OpenSSL shows
    // up as such and not as a fault of the lazy lookup. The lazy verdict is then compared with the
    // reference itself.
    const Verdict reference = byOpenSSL(path);
    EXPECT_EQ(reference, testCase.expected)
        << testCase.name << ": OpenSSL's own loading finds " << reference.describe();
    const Verdict lazy = byLazyBundle(path);
    EXPECT_EQ(lazy, reference) << testCase.name << ": " << lazy.describe() << ", OpenSSL's "
                               << reference.describe();
    // The index is asked directly, since a file left whole to OpenSSL gets the same verdict and
    // the comparison above could not tell the two ways apart.
    EXPECT_EQ(IndexBundle(testCase.text).has_value(), testCase.readHere) << testCase.name;
  }
}

TEST(CABundle, TreatsFoldersAndLinksAsOpenSSLDoes) {
  const Authorities& pki = authorities();
  TempDir folder;
  const auto bundle = folder / "bundle.pem";
  test_support::writeFile(bundle, pki.othersPem() + pem(pki.root));
  std::filesystem::create_symlink(bundle, folder / "link.pem");
  // The target is never created, so this link and the plain missing.pem below are both refused,
  // one through a link and one directly.
  std::filesystem::create_symlink(folder / "missing.pem", folder / "dangling.pem");
  std::filesystem::create_directory(folder / "folder.pem");
  const std::pair<std::string, Verdict> cases[] = {
      {"link.pem", kTrusted},
      {"dangling.pem", refused()},
      {"folder.pem", refused()},
      {"missing.pem", refused()},
  };
  for (const auto& [name, expected] : cases) {
    const std::string path = folder / name;
    EXPECT_EQ(byOpenSSL(path), expected) << name;
    EXPECT_EQ(byLazyBundle(path), expected) << name;
  }
}

TEST(CABundle, ParsesOnlyWhatAChainUsesUntilANameIsMissing) {
  const Authorities& pki = authorities();
  TempDir folder;
  const std::string path = folder / "bundle.pem";
  // The root stands between unrelated CAs, the ten after it being repeats of the first ten, so 51
  // blocks are in the file and the chain needs one.
  test_support::writeFile(path, pki.othersPem() + pem(pki.root) + pki.othersPem(10));
  SSLContext tls = clientContext();
  X509_STORE* store = SSL_CTX_get_cert_store(tls.get());
  ASSERT_TRUE(TrustBundleFile(store, path, "the bundle"));
  // Trusting the file parses nothing into the store yet; the first verification brings in the root
  // alone, as the intermediate comes with the server's chain.
  EXPECT_EQ(storedCertificates(store), 0u);
  EXPECT_EQ(verify(store, pki.server, pki.intermediate), X509_V_OK);
  EXPECT_EQ(storedCertificates(store), 1u);
  // Asked again, from several threads at once: the same certificate, parsed once.
  std::vector<std::thread> threads;
  std::atomic<int> trusted = 0;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < 10; ++round) {
        // Adds 1 for each verification that succeeds. Four threads of ten rounds make the 40
        // expected below, which is read after all of them are joined.
        trusted += verify(store, pki.server, pki.intermediate) == X509_V_OK;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(trusted, 40);
  EXPECT_EQ(storedCertificates(store), 1u);
  // A name no subject in the file has, such as the intermediate's, which OpenSSL looks for in
  // the store before it takes the one the server sent: nothing more is parsed.
  const Key key = newKey();
  // Its issuer is in neither the file nor the certificates sent along: the intermediate passed to
  // verify has another name and does not fit.
  const Certificate stranger = issue({commonName("localhost"), key, commonName("Nobody's CA"), key,
                                      false, -3600, 86400, "DNS:localhost"});
  EXPECT_EQ(verify(store, stranger, pki.intermediate),
            X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  EXPECT_EQ(storedCertificates(store), 1u);
  // A name that is not in the bundle is an ordinary miss and must not mark the file as refused.
  EXPECT_FALSE(RefusedBundleFile(store));
}

TEST(CABundle, LoadsTheWholeFileForANameItCannotCompare) {
  const Authorities& pki = authorities();
  TempDir folder;
  const std::string path = folder / "bundle.pem";
  test_support::writeFile(path, pki.othersPem() + pem(pki.root));
  // The intermediate's issuer has a value the index does not fold (a BIT STRING, as a unique
  // identifier is written).
  const Name unusual = makeName({{"CN", "Korvanta Test Root", V_ASN1_UTF8STRING, 0},
                                 {"x500UniqueIdentifier", "\x00\x2a", V_ASN1_BIT_STRING, 0}});
  // The same subject and key as the usual intermediate, so the server's certificate still chains
  // to it. Only the issuer's name differs, and that is the name the store is then asked for.
  const Certificate intermediate =
      issue({pki.intermediateName, pki.intermediateKey, unusual, pki.rootKey});
  SSLContext tls = clientContext();
  X509_STORE* store = SSL_CTX_get_cert_store(tls.get());
  ASSERT_TRUE(TrustBundleFile(store, path, "the bundle"));
  EXPECT_EQ(verify(store, pki.server, intermediate), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  // The 40 unrelated CAs and the root: without a key to compare, the lookup cannot rule out any
  // block and loads them all. The name still matches none, as the reference confirms.
  EXPECT_EQ(storedCertificates(store), 41u);
  SSLContext reference = clientContext();
  ASSERT_EQ(SSL_CTX_load_verify_locations(reference.get(), path.c_str(), nullptr), 1);
  EXPECT_EQ(verify(SSL_CTX_get_cert_store(reference.get()), pki.server, intermediate),
            X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

TEST(CABundle, RefusesAFileChangedWhereItStandsButNotOneReplaced) {
  const Authorities& pki = authorities();
  TempDir folder;
  const std::string path = folder / "bundle.pem";
  const std::string text = pki.othersPem(5) + pem(pki.root);

  test_support::writeFile(path, text);
  SSLContext replaced = clientContext();
  ASSERT_TRUE(TrustBundleFile(SSL_CTX_get_cert_store(replaced.get()), path, "the bundle"));
  test_support::writeFile(folder / "new.pem", pki.othersPem(5));
  // Renaming puts another file under the path and leaves the contents of the old one as they were.
  // The new file has no root, so the X509_V_OK below shows that the store still works from the
  // bundle it was given.
  std::filesystem::rename(folder / "new.pem", path);
  EXPECT_EQ(verify(SSL_CTX_get_cert_store(replaced.get()), pki.server, pki.intermediate),
            X509_V_OK);

  test_support::writeFile(path, text);
  SSLContext changed = clientContext();
  X509_STORE* store = SSL_CTX_get_cert_store(changed.get());
  ASSERT_TRUE(TrustBundleFile(store, path, "the bundle"));
  // Another certificate where the root stood (a file's size or time tells it changed; a
  // change within the same tick that keeps the size is not told).
  std::string edited = pki.othersPem(5) + pem(pki.others[6]);
  test_support::writeFile(path, edited);
  EXPECT_NE(verify(store, pki.server, pki.intermediate), X509_V_OK);
  // The message starts with the label given to TrustBundleFile. Verification alone would report
  // only some failure, so this is what tells a changed file from a missing CA.
  EXPECT_EQ(RefusedBundleFile(store), "the bundle: the file changed while it was in use");
}

// Names OpenSSL holds equal fold to the same key; the key tells most others apart.
TEST(CABundle, FoldsNamesAsOpenSSLComparesThem) {
  std::string bmp;
  for (char c : std::string("Example CA")) bmp += std::string{'\0', c};
  struct Case {
    std::string name;
    Name a;
    Name b;
    bool equal;
  };
  // The equal pairs must share a key, or a lookup would miss a certificate OpenSSL finds.
  // Different names may in principle share one; the pairs marked false are fixed examples that do
  // not. The entries of a multi-valued relative name form a set, which DER sorts, so their order
  // is lost, while the order of the relative names themselves counts.
  const Case cases[] = {
      {"the same", commonName("Example CA"), commonName("Example CA"), true},
      {"case", commonName("Example CA"), commonName("EXAMPLE ca"), true},
      {"spaces around and between", commonName("Example CA"), commonName("  Example \t  CA "),
       true},
      {"string types", commonName("Example CA", V_ASN1_PRINTABLESTRING),
       commonName("example ca", V_ASN1_T61STRING), true},
      {"a wide string", commonName("Example CA", V_ASN1_IA5STRING),
       commonName(bmp, V_ASN1_BMPSTRING), true},
      {"non-ASCII case is kept", commonName("Ärger CA"), commonName("ärger CA"), false},
      {"a multi-valued name in either order",
       makeName({{"O", "Example", V_ASN1_UTF8STRING, 0}, {"CN", "CA", V_ASN1_UTF8STRING, -1}}),
       makeName({{"CN", "ca", V_ASN1_PRINTABLESTRING, 0}, {"O", "example", V_ASN1_UTF8STRING, -1}}),
       true},
      {"names in another order",
       makeName({{"O", "Example", V_ASN1_UTF8STRING, 0}, {"CN", "CA", V_ASN1_UTF8STRING, 0}}),
       makeName({{"CN", "CA", V_ASN1_UTF8STRING, 0}, {"O", "Example", V_ASN1_UTF8STRING, 0}}),
       false},
      {"a numeric string is not text", commonName("12345", V_ASN1_NUMERICSTRING),
       commonName("12345", V_ASN1_PRINTABLESTRING), false},
      {"another name", commonName("Example CA"), commonName("Example CA 2"), false},
  };
  // Gives the name's DER as a copy, because X509_NAME_get0_der hands out a pointer into the name
  // itself.
  const auto encoded = [](const Name& name) {
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
    X509_NAME_get0_der(name.get(), &bytes, &size);
    return std::string(reinterpret_cast<const char*>(bytes), size);
  };
  for (const auto& testCase : cases) {
    // Checks the table against OpenSSL's own comparison first, so that the keys are measured by
    // what OpenSSL does and not by what the table assumes.
    EXPECT_EQ(X509_NAME_cmp(testCase.a.get(), testCase.b.get()) == 0, testCase.equal)
        << testCase.name;
    const auto a = FoldedSubjectKey(encoded(testCase.a));
    const auto b = FoldedSubjectKey(encoded(testCase.b));
    // An assertion that ends the test, as both values are dereferenced next.
    ASSERT_TRUE(a && b) << testCase.name;
    EXPECT_EQ(*a == *b, testCase.equal) << testCase.name;
  }
  EXPECT_FALSE(FoldedSubjectKey(encoded(commonName("\xc3\x28 invalid"))));
  // The outer sequence announces 3 bytes but only 2 follow, so this is not a whole Name.
  EXPECT_FALSE(FoldedSubjectKey("\x30\x03\x31\x01"));
}

// --- Through the client's transport ---------------------------------------------------------

std::shared_ptr<SSL_CTX> serverContext(const Certificate& certificate, const Key& key,
                                       const Certificate& sentAlong) {
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  SSL_CTX_use_certificate(context.get(), certificate.get());
  SSL_CTX_use_PrivateKey(context.get(), key.get());
  // The "add1" form takes a reference of its own, so the context does not depend on the caller
  // keeping the intermediate.
  SSL_CTX_add1_chain_cert(context.get(), sentAlong.get());
  return context;
}

std::expected<transport::HttpReply, std::string> postTrusting(const std::string& url,
                                                              const std::string& bundle,
                                                              const std::string& emptyFolder) {
  // Both variables are set: pointing SSL_CERT_DIR at an empty folder leaves the bundle as the one
  // place a CA can come from, whatever the machine has installed.
  const std::map<std::string, std::string> environment{{"SSL_CERT_FILE", bundle},
                                                       {"SSL_CERT_DIR", emptyFolder}};
  return test_support::postThroughNetwork(url, environment, "token", "{}").reply;
}

TEST(CABundle, AnHttpsRequestTrustsABundleFile) {
  const Authorities& pki = authorities();
  // Declared before the server, which gets a bare pointer to it, so the context is destroyed after
  // the server.
  auto tls = serverContext(pki.server, pki.serverKey, pki.intermediate);
  test_support::RawServer server(
      test_support::answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"), tls.get());
  TempDir folder;
  TempDir emptyFolder;
  const std::string url = server.url("https", "localhost") + "/x";
  const std::string path = folder / "bundle.pem";

  test_support::writeFile(path, pki.othersPem() + pem(pki.root) + pki.othersPem());
  const auto trusted = postTrusting(url, path, emptyFolder.path());
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(trusted->body, "{}");

  // The same path now holds a bundle without the root. The request must fail with this file's
  // verdict and not succeed on what the earlier request had loaded.
  test_support::writeFile(path, pki.othersPem());
  const auto stranger = postTrusting(url, path, emptyFolder.path());
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error(), "Post \"" + url +
                                  "\": TLS: certificate verify failed: unable to get local "
                                  "issuer certificate");

  // An empty file is refused when it is loaded, so the error names the variable and the path and
  // not a failed verification.
  test_support::writeFile(path, "");
  const auto empty = postTrusting(url, path, emptyFolder.path());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Post \"" + url +
                               "\": TLS: cannot load the CA certificates in SSL_CERT_FILE " + path +
                               ": no certificate or crl found");
  // Only the first request got as far as HTTP: the other two failed over trust, before the client
  // sent its request with the token.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace trust
