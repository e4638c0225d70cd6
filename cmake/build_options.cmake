# korvanta_build_options: what every target of the project compiles and links with, linked by
# each through the functions of cmake/helpers.cmake; the libraries the project builds on are
# compiled as they come. Warnings, the sanitizers or libFuzzer as configured, and the hardening of
# cmake/hardening.cmake.
add_library(korvanta_build_options INTERFACE)
target_compile_options(korvanta_build_options INTERFACE -Wall -Wextra -Wpedantic)
if(KORVANTA_SANITIZE)
  target_compile_options(korvanta_build_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(korvanta_build_options INTERFACE -fsanitize=address,undefined)
endif()
if(KORVANTA_FUZZ)
  target_compile_options(korvanta_build_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(korvanta_build_options INTERFACE -fsanitize=address,undefined)
  # clang 16 implements what the standard library's <expected> needs (conditionally trivial
  # special members) but announces an older concepts level, which hides <expected>; it is told
  # the level it supports so that the fuzz targets test the same std::expected that ships.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 16
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    target_compile_options(korvanta_build_options INTERFACE -U__cpp_concepts
                           -D__cpp_concepts=202002L)
  endif()
endif()
include(${PROJECT_SOURCE_DIR}/cmake/hardening.cmake)
