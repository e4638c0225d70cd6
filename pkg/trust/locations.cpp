// Where Darwin differs from Linux, the difference is marked with __APPLE__.
#include "pkg/trust/locations.h"

namespace trust {

namespace {

#if defined(__APPLE__)
// macOS keeps its roots in the keychain and exports them to /etc/ssl/cert.pem; Homebrew keeps a
// bundle of its own (under /opt/homebrew on Apple silicon, /usr/local on Intel). The TLS
// library's own folder is not used: Homebrew's OpenSSL makes it but puts no certificate in it.
constexpr const char* kTrustBundles[] = {
    "/etc/ssl/cert.pem",
    "/opt/homebrew/etc/ca-certificates/cert.pem",
    "/opt/homebrew/etc/openssl@3/cert.pem",
    "/usr/local/etc/ca-certificates/cert.pem",
    "/usr/local/etc/openssl@3/cert.pem",
    "/usr/local/etc/openssl/cert.pem",
};
constexpr Locations kTrustLocations{false, {}, kTrustBundles};
#else
// The hashed folder is searched certificate by certificate as needed; a bundle file costs a
// parse of every certificate in it, so bundles are the last resort.
constexpr const char* kTrustFolders[] = {"/etc/ssl/certs", "/system/etc/security/cacerts"};
constexpr const char* kTrustBundles[] = {
    "/etc/ssl/cert.pem",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
};
constexpr Locations kTrustLocations{true, kTrustFolders, kTrustBundles};
#endif

}  // namespace

Locations SystemLocations() { return kTrustLocations; }

}  // namespace trust
