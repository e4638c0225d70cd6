# Imported targets for the libraries the project builds on. Each is found through its own CMake
# package or pkg-config file, so that Debian's and Homebrew's installations (or any prefix named
# in CMAKE_PREFIX_PATH or PKG_CONFIG_PATH) are found alike, and only where a target that uses it
# is built. Static archives are preferred where the programs start often and the library is
# small: what is linked in costs no symbol lookups at start-up.
include(${PROJECT_SOURCE_DIR}/cmake/package/korvanta-pkg-config.cmake)

# TLS and zlib. Linked statically by default, so that the standalone `korvanta` loads no shared
# TLS library (the programs stay PIE; the C++ runtime is linked in too, below). The Debian
# packages turn the option off and link the system's libraries, so that a security update of
# OpenSSL or zlib reaches the programs without a rebuild. Found first: other packages' files look
# for zlib too, and the first lookup settles it.
option(KORVANTA_STATIC_TLS "Link OpenSSL and zlib statically into the programs" ON)
set(OPENSSL_USE_STATIC_LIBS ${KORVANTA_STATIC_TLS})
set(ZLIB_USE_STATIC_LIBS ${KORVANTA_STATIC_TLS})
# FindOpenSSL and FindZLIB keep what they found in the cache: a build folder switched between
# static and shared linking has them look again.
if(KORVANTA_STATIC_TLS)
  set(tls_linking static)
else()
  set(tls_linking shared)
endif()
if(DEFINED KORVANTA_TLS_LINKING_FOUND AND NOT KORVANTA_TLS_LINKING_FOUND STREQUAL tls_linking)
  foreach(entry IN ITEMS OPENSSL_SSL_LIBRARY OPENSSL_CRYPTO_LIBRARY ZLIB_LIBRARY_RELEASE
                         ZLIB_LIBRARY_DEBUG)
    unset(${entry} CACHE)
  endforeach()
endif()
set(KORVANTA_TLS_LINKING_FOUND ${tls_linking} CACHE INTERNAL "How OpenSSL and zlib were found")
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
add_library(korvanta::zlib INTERFACE IMPORTED)
target_link_libraries(korvanta::zlib INTERFACE ZLIB::ZLIB)
# The client's TLS and gzip. The stand-in service and the test servers link the same OpenSSL,
# so that no program holds two of them.
add_library(korvanta::client_tls INTERFACE IMPORTED)
target_link_libraries(korvanta::client_tls INTERFACE OpenSSL::SSL ZLIB::ZLIB)

find_package(nlohmann_json 3 REQUIRED)
find_package(prometheus-cpp CONFIG REQUIRED)

# The standalone programs (the archive's) carry their whole C++ runtime, so that they need
# nothing of the system but glibc and load nothing of the C++ world at start: relocating the
# shared libstdc++ is most of a local command's start-up. One runtime per process needs every
# C++ library they link to be static, prometheus-cpp's core included, which Debian ships only
# shared: `scripts/install-deps standalone` builds its static archive, named to the build with
# CMAKE_PREFIX_PATH. Sections per function and datum let the link drop what is not used.
# korvanta::standalone_runtime holds the programs' link options (cmake/install.cmake).
add_library(korvanta::standalone_runtime INTERFACE IMPORTED)
set(KORVANTA_STATIC_RUNTIME OFF)
if(KORVANTA_STATIC_TLS AND NOT KORVANTA_SANITIZE AND NOT KORVANTA_FUZZ AND NOT KORVANTA_LIBCXX
   AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  get_target_property(prometheus_core_type prometheus-cpp::core TYPE)
  if(prometheus_core_type STREQUAL "STATIC_LIBRARY")
    set(KORVANTA_STATIC_RUNTIME ON)
    add_compile_options(-ffunction-sections -fdata-sections)
    target_link_options(korvanta::standalone_runtime INTERFACE
      -static-libstdc++ -static-libgcc -Wl,--gc-sections)
  else()
    message(STATUS "prometheus-cpp's core is a shared library: the programs link the shared C++ "
                   "runtime (scripts/install-deps standalone builds a static core; name its "
                   "prefix in CMAKE_PREFIX_PATH)")
  endif()
endif()
korvanta_pkg_config_library(korvanta::re2 STATIC REQUIRED MODULES re2)
korvanta_pkg_config_library(korvanta::zstd STATIC REQUIRED MODULES libzstd)
korvanta_pkg_config_library(korvanta::cmark STATIC REQUIRED MODULES libcmark-gfm)
# Gzip members of the embedded template store, written at build time only.
korvanta_pkg_config_library(korvanta::deflate STATIC REQUIRED MODULES libdeflate)

# HTTP for the client's request layer and the stand-in service's server: Boost.Beast and Asio
# (header-only) and Boost.URL.
set(Boost_USE_STATIC_LIBS ON)
if(KORVANTA_LIBCXX)
  find_package(Boost 1.81 CONFIG REQUIRED)
  add_library(korvanta_boost_url STATIC ${PROJECT_SOURCE_DIR}/cmake/boost_url.cpp)
  target_link_libraries(korvanta_boost_url PUBLIC Boost::headers)
  add_library(korvanta::boost_url ALIAS korvanta_boost_url)
else()
  find_package(Boost 1.81 CONFIG REQUIRED COMPONENTS url)
  add_library(korvanta::boost_url INTERFACE IMPORTED)
  target_link_libraries(korvanta::boost_url INTERFACE Boost::url)
endif()
add_library(korvanta::beast INTERFACE IMPORTED)
target_link_libraries(korvanta::beast INTERFACE Boost::headers Threads::Threads)
# Asio would otherwise bring in its own copies of parts of the standard library.
target_compile_definitions(korvanta::beast INTERFACE BOOST_ASIO_NO_DEPRECATED)

