# Debian packages, one per install component: `cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr writes korvanta_<version>_<arch>.deb and the -dev and -devservice
# packages beside it.
set(CPACK_PACKAGE_NAME korvanta)
set(CPACK_PACKAGE_VENDOR Korvanta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Korvanta <support@korvanta.io>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://www.korvanta.io)
# Each package's description is its summary line, then the text; CPack would put a summary
# set here in front of every one.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client dev devservice)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Korvanta <support@korvanta.io>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the shared libraries the programs actually link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME ${KORVANTA_CLIENT_PACKAGE})
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_CLIENT_DESCRIPTION
  "command-line client of the Korvanta package-registry and supply-chain security service
The korvanta client logs in to a Korvanta workspace and runs the service's commands, asking
the questions the service asks. With it come zodider, which orders, normalizes and checks
versions of the extended-semver and Maven schemes, and korvanta-templates, which reads and
renders the service's template store. Licensed under the Apache License 2.0.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${KORVANTA_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# Static libraries: what they were linked with must be there when a program links them.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "libre2-dev, zlib1g-dev, nlohmann-json3-dev, libcmark-gfm-dev, libcmark-gfm-extensions-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "Korvanta version library and template store (development files)
Static libraries and headers of zodider, the version library (extended semantic versions
and Maven versions, with constraints), and of the service's template store and its renderer,
with CMake packages (find_package(zodider) and find_package(korvanta-templates)) and
pkg-config files. Licensed under the Apache License 2.0.")

set(CPACK_DEBIAN_DEVSERVICE_PACKAGE_NAME ${KORVANTA_DEVSERVICE_PACKAGE})
set(CPACK_DEBIAN_DEVSERVICE_DESCRIPTION
  "local stand-in for the Korvanta service
korvanta-devservice speaks the service's side of login, help and the command exchange on one
machine, for trying the korvanta client and for its tests. Not needed to use the hosted
service. Licensed under the Apache License 2.0.")

include(CPack)
