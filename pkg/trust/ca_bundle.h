// Trust in a bundle file of CA certificates at the cost of the certificates a handshake uses.
//
// Loading a PEM bundle the usual way parses every certificate in it (some 145 in a system
// bundle) before the handshake, which needs one or two. TrustBundleFile instead reads the file
// once, indexes it without parsing (ca_bundle_index.h) and gives the store a lookup that, when
// OpenSSL asks for the issuers of a name while it builds a chain, parses and adds the
// certificates of that subject only: those whose subject has the same bytes, and those whose
// subject OpenSSL holds equal though written otherwise (another string type, case or spacing),
// found by a folded key of every subject and confirmed by OpenSSL's own comparison. A name the
// index cannot fold loads the whole file once, as OpenSSL would have loaded it. A file the
// index does not read (a damaged or unusual bundle) is loaded whole at once, as before.
// Verification itself is OpenSSL's, unchanged.
//
//   auto trusted = TrustBundleFile(SSL_CTX_get_cert_store(tls), path, "SSL_CERT_FILE " + path);
//   ... handshake ...
//   if (auto refused = RefusedBundleFile(SSL_CTX_get_cert_store(tls))) report *refused
//
// The lookup may be called from several threads that share the store.
#pragma once

#include <openssl/types.h>

#include <expected>
#include <optional>
#include <string>

#include "pkg/errors/errors.h"

namespace trust {

// Trusts the certificates of the PEM file at path in store; where names the file in messages.
// The error's message is the reason the file cannot be loaded, as OpenSSL gives it.
[[nodiscard]] errors::Result<void> TrustBundleFile(X509_STORE* store, const std::string& path,
                                                   std::string where);

// When a certificate of a file given to TrustBundleFile turned out, while looking up, not to
// parse, OpenSSL would have refused the whole file: "<where>: <reason>". No certificate of
// that file is trusted from then on. std::nullopt otherwise.
[[nodiscard]] std::optional<std::string> RefusedBundleFile(const X509_STORE* store);

}  // namespace trust
