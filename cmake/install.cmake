# What `cmake --install` puts where, in three components that are also the Debian packages:
#   client      korvanta, zodider and korvanta-templates, their manual pages and completions
#   dev         the version library and the template store: static libraries, public headers,
#               CMake packages (zodider, korvanta-templates, and korvanta-errors that both use)
#               and pkg-config files
#   devservice  korvanta-devservice, the local stand-in for the service
# Each has a <component>_debian beside it: the changelog and copyright files of its Debian
# package, which only the packages install.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
# The Debian packages install under /usr whatever the prefix (cmake/package/cpack-generator.cmake),
# so their libraries take Debian's multiarch folder, which GNUInstallDirs chooses only for a /usr
# prefix. A folder named with CMAKE_INSTALL_LIBDIR stays the one named.
if(NOT KORVANTA_STATIC_TLS AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version
   AND CMAKE_INSTALL_LIBDIR STREQUAL "lib")
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()

set(KORVANTA_CLIENT_PACKAGE korvanta)
set(KORVANTA_DEV_PACKAGE korvanta-dev)
set(KORVANTA_DEVSERVICE_PACKAGE korvanta-devservice)
set(KORVANTA_COMPONENTS client dev)
if(KORVANTA_DEVSERVICE)
  list(APPEND KORVANTA_COMPONENTS devservice)
endif()

# Folders made by an installation are readable by all, whatever the umask of the one who installs
# or packages.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

foreach(program IN ITEMS korvanta zodider korvanta-templates)
  target_link_libraries(${program} PRIVATE korvanta::standalone_runtime)
endforeach()
install(TARGETS korvanta zodider korvanta-templates
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
if(KORVANTA_DEVSERVICE)
  install(TARGETS korvanta-devservice
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT devservice)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KORVANTA_CLIENT_PACKAGE} COMPONENT client)
# The standalone programs carry the libraries linked into them, and with them their licences:
# Debian's copyright files of OpenSSL, zlib, RE2, Zstandard, cmark-gfm and the GCC runtime
# (with its runtime library exception), and prometheus-cpp's own, from the prefix it was built
# into.
if(KORVANTA_STATIC_RUNTIME)
  set(licence_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KORVANTA_CLIENT_PACKAGE}/licences)
  string(REGEX MATCH "^[0-9]+" gcc_major ${CMAKE_CXX_COMPILER_VERSION})
  get_target_property(prometheus_include prometheus-cpp::core INTERFACE_INCLUDE_DIRECTORIES)
  list(GET prometheus_include 0 prometheus_prefix)
  cmake_path(GET prometheus_prefix PARENT_PATH prometheus_prefix)
  foreach(entry IN ITEMS
      openssl=/usr/share/doc/libssl-dev/copyright zlib=/usr/share/doc/zlib1g-dev/copyright
      re2=/usr/share/doc/libre2-dev/copyright zstd=/usr/share/doc/libzstd-dev/copyright
      cmark-gfm=/usr/share/doc/libcmark-gfm-dev/copyright
      gcc-runtime=/usr/share/doc/gcc-${gcc_major}-base/copyright
      prometheus-cpp=${prometheus_prefix}/share/korvanta-standalone/prometheus-cpp/LICENSE)
    string(REGEX REPLACE "=.*" "" library ${entry})
    string(REGEX REPLACE "^[^=]*=" "" file ${entry})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "The licence of ${library}, linked into the standalone programs, is "
                          "not at ${file}")
    endif()
    install(FILES ${file} DESTINATION ${licence_dir} RENAME ${library} COMPONENT client)
  endforeach()
endif()

# The Debian packages' own documents: the copyright file in Debian's machine-readable format
# and the changelog, one entry for this version, dated SOURCE_DATE_EPOCH. The three packages
# are built from one source, so they share the changelog.
string(TIMESTAMP KORVANTA_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP KORVANTA_RELEASE_YEAR "%Y" UTC)
set(debian_documents ${PROJECT_BINARY_DIR}/package/debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/changelog.in ${debian_documents}/changelog
  @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/copyright.in ${debian_documents}/copyright
  @ONLY)
set(debian_files ${debian_documents}/copyright)
find_program(GZIP gzip)
if(GZIP)
  # Without the file's name and time in the header, at the highest level (Debian's checks).
  execute_process(COMMAND ${GZIP} -9 -n -c ${debian_documents}/changelog
    OUTPUT_FILE ${debian_documents}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND debian_files ${debian_documents}/changelog.gz)
else()
  message(WARNING "gzip not found: the Debian packages will have no changelog")
endif()
foreach(component IN LISTS KORVANTA_COMPONENTS)
  string(TOUPPER ${component} name)
  set(package ${KORVANTA_${name}_PACKAGE})
  install(FILES ${debian_files} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component}_debian EXCLUDE_FROM_ALL)
endforeach()

# Shell completions, in the folders each shell loads them from on demand.
foreach(tool IN ITEMS korvanta zodider korvanta-templates)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/bash/${tool}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT client)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/zsh/_${tool}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions COMPONENT client)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/fish/${tool}.fish
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d COMPONENT client)
endforeach()

# Libraries. The targets keep their names in the build; installed they are the files and
# imported targets below.
set_target_properties(pkg_zodider_xsemver PROPERTIES
  OUTPUT_NAME zodider-xsemver EXPORT_NAME xsemver)
set_target_properties(pkg_zodider_maven PROPERTIES
  OUTPUT_NAME zodider-maven EXPORT_NAME maven)
set_target_properties(pkg_templates PROPERTIES
  OUTPUT_NAME korvanta-templates EXPORT_NAME store)
set_target_properties(pkg_templates_render PROPERTIES
  OUTPUT_NAME korvanta-templates-render EXPORT_NAME render)
# The libraries' one error value, shared by the version library and the template store: a package
# of its own that both packages' files find beside them.
set_target_properties(pkg_errors PROPERTIES OUTPUT_NAME korvanta-errors EXPORT_NAME errors)
# The shared text helpers both libraries read UTF-8 with, installed beside the error value; no
# header of theirs is public.
set_target_properties(pkg_text PROPERTIES OUTPUT_NAME korvanta-text EXPORT_NAME text)
foreach(library IN ITEMS pkg_errors pkg_zodider_xsemver pkg_zodider_maven pkg_templates
                        pkg_templates_render)
  # The headers use std::expected.
  target_compile_features(${library} PUBLIC cxx_std_23)
endforeach()

set(KORVANTA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake)
set(KORVANTA_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# korvanta_install_package(NAME NAMESPACE TARGETS target... PKGCONFIG module...)
# A CMake package (NAMEConfig.cmake, its version file and targets), the public headers of its
# libraries (their HEADERS, cmake/helpers.cmake) and pkg-config files.
function(korvanta_install_package name)
  cmake_parse_arguments(ARG "" "NAMESPACE" "TARGETS;PKGCONFIG" ${ARGN})
  install(TARGETS ${ARG_TARGETS} EXPORT ${name}Targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    FILE_SET HEADERS DESTINATION ${KORVANTA_INCLUDE_DIR} COMPONENT dev)
  install(EXPORT ${name}Targets NAMESPACE ${ARG_NAMESPACE}::
    DESTINATION ${KORVANTA_CMAKE_DIR}/${name} COMPONENT dev)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/${name}Config.cmake.in
    ${PROJECT_BINARY_DIR}/package/${name}Config.cmake
    INSTALL_DESTINATION ${KORVANTA_CMAKE_DIR}/${name})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/${name}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/package/${name}Config.cmake
                ${PROJECT_BINARY_DIR}/package/${name}ConfigVersion.cmake
    DESTINATION ${KORVANTA_CMAKE_DIR}/${name} COMPONENT dev)
  # The .pc files find their prefix from where they are, so an unpacked tree works as well.
  file(RELATIVE_PATH prefix_from_pc /${KORVANTA_PKGCONFIG_DIR} /)
  string(REGEX REPLACE "/$" "" prefix_from_pc "${prefix_from_pc}")
  set(KORVANTA_PC_PREFIX "\${pcfiledir}/${prefix_from_pc}")
  foreach(module IN LISTS ARG_PKGCONFIG)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/package/${module}.pc.in
      ${PROJECT_BINARY_DIR}/package/${module}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/package/${module}.pc
      DESTINATION ${KORVANTA_PKGCONFIG_DIR} COMPONENT dev)
  endforeach()
endfunction()

korvanta_install_package(korvanta-errors NAMESPACE korvanta
  TARGETS pkg_errors pkg_text
  PKGCONFIG korvanta-errors)
# The pkg-config lookup through which the other packages find what their libraries link.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/korvanta-pkg-config.cmake
  DESTINATION ${KORVANTA_CMAKE_DIR}/korvanta-errors COMPONENT dev)
korvanta_install_package(zodider NAMESPACE zodider
  TARGETS pkg_zodider_xsemver pkg_zodider_maven
  PKGCONFIG zodider-xsemver zodider-maven)
korvanta_install_package(korvanta-templates NAMESPACE templates
  TARGETS pkg_templates pkg_templates_render
  PKGCONFIG korvanta-templates korvanta-templates-render)

# Everything the install rules take, so that a packaging build can build only that (configured
# with CMAKE_SKIP_INSTALL_ALL_DEPENDENCY, `cmake --build . --target install_contents`, then
# `cpack`) and leave the tests and the service's other libraries out.
add_custom_target(install_contents)
add_dependencies(install_contents korvanta zodider korvanta-templates
  pkg_errors pkg_zodider_xsemver pkg_zodider_maven pkg_templates pkg_templates_render pkg_text)
foreach(target IN ITEMS korvanta-devservice man_pages)
  if(TARGET ${target})
    add_dependencies(install_contents ${target})
  endif()
endforeach()
