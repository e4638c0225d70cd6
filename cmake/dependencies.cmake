# Imported targets for the Debian packages the project builds on.
# Where Debian ships a static archive and start-up time matters, the archive is preferred.

find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
find_library(HTTPLIB_LIBRARY cpp-httplib REQUIRED)
add_library(korvanta::httplib INTERFACE IMPORTED)
target_include_directories(korvanta::httplib INTERFACE ${HTTPLIB_INCLUDE_DIR})
target_link_libraries(korvanta::httplib INTERFACE ${HTTPLIB_LIBRARY})
target_compile_definitions(korvanta::httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT)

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
