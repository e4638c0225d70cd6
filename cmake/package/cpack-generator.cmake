# Read by cpack for each generator it runs (CPACK_PROJECT_CONFIG_FILE): what differs between the
# Debian packages and the standalone archive. The CPACK_KORVANTA_* values come from the build's
# configuration (cmake/cpack.cmake).

# Archive members carry the build's date, as the manual pages do, unless the one who packages
# names another.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_KORVANTA_SOURCE_DATE_EPOCH})
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
  if(CPACK_KORVANTA_STATIC_TLS)
    message(FATAL_ERROR "The Debian packages link the system's OpenSSL and zlib: configure the "
                        "build with -DKORVANTA_STATIC_TLS=OFF")
  endif()
  # Debian packages never install under /usr/local.
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_COMPONENTS_ALL ${CPACK_KORVANTA_DEBIAN_COMPONENTS})
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  if(NOT CPACK_KORVANTA_STATIC_TLS)
    message(FATAL_ERROR "The standalone archive holds the client with OpenSSL and zlib linked "
                        "in: configure the build with -DKORVANTA_STATIC_TLS=ON")
  endif()
  # The macOS archives' programs link libc++ and every library but the system's statically as
  # their cross build gives them (scripts/build-macos checks what they load).
  if(NOT CPACK_KORVANTA_STATIC_RUNTIME AND NOT CPACK_KORVANTA_APPLE)
    message(FATAL_ERROR "The standalone archive's programs carry the C++ runtime and a static "
                        "prometheus-cpp core: run scripts/install-deps standalone and configure "
                        "the build with CMAKE_PREFIX_PATH naming its prefix, without sanitizers")
  endif()
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_KORVANTA_ARCHIVE_NAME})
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  set(CPACK_COMPONENTS_ALL client)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
