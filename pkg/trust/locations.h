// Where the system keeps the CA certificates it trusts, for a TLS client told of none
// (SSL_CERT_FILE and SSL_CERT_DIR unset), in the order they are tried: the TLS library's own
// hashed folder (when libraryFolderFirst and it exists), then each hashed folder that holds
// ca-certificates.crt (which shows that it is filled), then the first bundle file that exists.
//
//   const trust::Locations system = trust::SystemLocations();
//   for (const char* folder : system.folders) ...
//
// The tables are constant; any thread may read them.
#pragma once

#include <span>

namespace trust {

struct Locations {
  bool libraryFolderFirst;
  std::span<const char* const> folders;
  std::span<const char* const> bundles;
};

[[nodiscard]] Locations SystemLocations();

}  // namespace trust
