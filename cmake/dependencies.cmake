# Imported targets for the Debian packages the project builds on.
# Where Debian ships a static archive and start-up time matters, the archive is preferred.

find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

find_library(RE2_STATIC libre2.a REQUIRED)
add_library(korvanta::re2 INTERFACE IMPORTED)
target_link_libraries(korvanta::re2 INTERFACE ${RE2_STATIC} Threads::Threads)

find_library(ZLIB_STATIC libz.a REQUIRED)
add_library(korvanta::zlib INTERFACE IMPORTED)
target_link_libraries(korvanta::zlib INTERFACE ${ZLIB_STATIC})

find_library(ZSTD_STATIC libzstd.a REQUIRED)
add_library(korvanta::zstd INTERFACE IMPORTED)
target_link_libraries(korvanta::zstd INTERFACE ${ZSTD_STATIC})

find_library(DEFLATE_STATIC libdeflate.a REQUIRED)
add_library(korvanta::deflate INTERFACE IMPORTED)
target_link_libraries(korvanta::deflate INTERFACE ${DEFLATE_STATIC})

find_library(CMARK_GFM_STATIC libcmark-gfm.a REQUIRED)
find_library(CMARK_GFM_EXT_STATIC libcmark-gfm-extensions.a REQUIRED)
add_library(korvanta::cmark INTERFACE IMPORTED)
target_link_libraries(korvanta::cmark INTERFACE ${CMARK_GFM_EXT_STATIC} ${CMARK_GFM_STATIC})

find_package(prometheus-cpp CONFIG REQUIRED)

# HTTP for the client's request layer and the stand-in service's server: Boost.Beast and Asio
# (header-only) and Boost.URL's static archive.
find_path(BOOST_BEAST_INCLUDE_DIR boost/beast/http.hpp REQUIRED)
find_library(BOOST_URL_STATIC libboost_url.a REQUIRED)
add_library(korvanta::boost_url INTERFACE IMPORTED)
target_include_directories(korvanta::boost_url INTERFACE ${BOOST_BEAST_INCLUDE_DIR})
target_link_libraries(korvanta::boost_url INTERFACE ${BOOST_URL_STATIC})
add_library(korvanta::beast INTERFACE IMPORTED)
target_include_directories(korvanta::beast INTERFACE ${BOOST_BEAST_INCLUDE_DIR})
# Asio would otherwise bring in its own copies of parts of the standard library.
target_compile_definitions(korvanta::beast INTERFACE BOOST_ASIO_NO_DEPRECATED)

# TLS and zlib for the client. Linked statically by default, so `korvanta` is one program that
# loads no shared TLS libraries (libstdc++ and libc stay shared, the program stays PIE); a
# distribution that wants the shared libraries turns the option off.
option(KORVANTA_STATIC_TLS "Link OpenSSL and zlib statically into korvanta" ON)
add_library(korvanta::client_tls INTERFACE IMPORTED)
if(KORVANTA_STATIC_TLS)
  find_library(SSL_STATIC libssl.a REQUIRED)
  find_library(CRYPTO_STATIC libcrypto.a REQUIRED)
  # libssl before libcrypto, which it calls.
  target_link_libraries(korvanta::client_tls INTERFACE ${SSL_STATIC} ${CRYPTO_STATIC} ${ZLIB_STATIC})
else()
  find_package(ZLIB REQUIRED)
  target_link_libraries(korvanta::client_tls INTERFACE OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB)
endif()
