# Packages, made by cpack from the install components:
#   cpack -G DEB   the Debian packages korvanta, korvanta-dev and korvanta-devservice, their files
#                  under /usr whatever prefix the build was configured with, from a build that
#                  links the system's OpenSSL and zlib (-DKORVANTA_STATIC_TLS=OFF);
#   cpack -G TGZ   the standalone archive korvanta-<version>-<system>-<processor>.tar.gz: the
#                  client component (korvanta, zodider, korvanta-templates, their manual pages
#                  and completions, the licence) under bin/ and share/, from a build that links
#                  them in (the default).
# cpack alone makes the one the build is configured for. cmake/package/cpack-generator.cmake
# sets what differs between the two.
set(CPACK_PACKAGE_NAME korvanta)
set(CPACK_PACKAGE_VENDOR Korvanta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Korvanta <support@korvanta.io>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://www.korvanta.io)
# Each package's description is its summary line, then the text; CPack would put a summary
# set here in front of every one.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package/cpack-generator.cmake)
if(KORVANTA_STATIC_TLS)
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR DEB)
endif()
# What cmake/package/cpack-generator.cmake reads.
set(CPACK_KORVANTA_STATIC_TLS ${KORVANTA_STATIC_TLS})
set(CPACK_KORVANTA_STATIC_RUNTIME ${KORVANTA_STATIC_RUNTIME})
set(CPACK_KORVANTA_APPLE ${APPLE})
set(CPACK_KORVANTA_SOURCE_DATE_EPOCH ${KORVANTA_SOURCE_DATE_EPOCH})
set(CPACK_KORVANTA_DEBIAN_COMPONENTS)
foreach(component IN LISTS KORVANTA_COMPONENTS)
  list(APPEND CPACK_KORVANTA_DEBIAN_COMPONENTS ${component} ${component}_debian)
  # A package is a group: the component and its Debian documents.
  string(TOUPPER ${component} name)
  set(CPACK_COMPONENT_${name}_GROUP ${component})
  set(CPACK_COMPONENT_${name}_DEBIAN_GROUP ${component})
endforeach()
# Apple's system by the name its users know it by, not its kernel's.
set(archive_system ${CMAKE_SYSTEM_NAME})
if(APPLE)
  set(archive_system macos)
endif()
string(TOLOWER "korvanta-${PROJECT_VERSION}-${archive_system}-${CMAKE_SYSTEM_PROCESSOR}"
  CPACK_KORVANTA_ARCHIVE_NAME)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE korvanta)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Korvanta <support@korvanta.io>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the shared libraries the programs actually link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

# Descriptions: a synopsis under 80 characters, then lines that fit 80 columns with the space
# Debian's format puts before each.
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME ${KORVANTA_CLIENT_PACKAGE})
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_CLIENT_DESCRIPTION
  "command-line client of the Korvanta supply-chain security service
The korvanta client logs in to a workspace of the Korvanta package-registry and
supply-chain security service and runs the service's commands, asking the
questions the service asks. With it come zodider, which orders, normalizes and
checks versions of the extended-semver and Maven schemes, and
korvanta-templates, which reads and renders the service's template store.
Licensed under the Apache License 2.0.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${KORVANTA_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# Static libraries: what they were linked with must be there when a program links them, and
# the CMake packages find it through pkg-config.
string(JOIN ", " CPACK_DEBIAN_DEV_PACKAGE_DEPENDS libre2-dev zlib1g-dev nlohmann-json3-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev pkg-config)
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "Korvanta version library and template store (development files)
Static libraries and headers of zodider, the version library (extended
semantic versions and Maven versions, with constraints), and of the service's
template store and its renderer, with CMake packages (find_package(zodider)
and find_package(korvanta-templates)) and pkg-config files. Licensed under the
Apache License 2.0.")

set(CPACK_DEBIAN_DEVSERVICE_PACKAGE_NAME ${KORVANTA_DEVSERVICE_PACKAGE})
set(CPACK_DEBIAN_DEVSERVICE_DESCRIPTION
  "local stand-in for the Korvanta service
korvanta-devservice speaks the service's side of login, help and the command
exchange on one machine, for trying the korvanta client and for its tests. Not
needed to use the hosted service. Licensed under the Apache License 2.0.")

include(CPack)
