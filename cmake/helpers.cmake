# The project's targets, one call each. Every target of the project links korvanta_build_options
# (warnings, sanitizers, hardening; cmake/build_options.cmake) and includes by paths from the
# repository root ("pkg/cli/flags/parser.h"); a library hands that root on to what links it, and
# to an installed user the include folder its headers are installed in.
include(GNUInstallDirs)
# Headers keep the paths the code includes them by ("pkg/zodider/xsemver/version.h") under a
# folder of the project's own.
set(KORVANTA_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/korvanta)

# korvanta_library(NAME [INTERFACE|OBJECT] SOURCES file... HEADERS file... PRIVATE_HEADERS file...
#                  LINKS target... PRIVATE_LINKS target...)
# A static library (or a header-only or object one). HEADERS are its public headers, installed
# with it where it is installed; PRIVATE_HEADERS are headers of its own that an installed library
# does not ship. LINKS are handed on to what links it, PRIVATE_LINKS are not.
function(korvanta_library name)
  cmake_parse_arguments(ARG "INTERFACE;OBJECT" ""
                        "SOURCES;HEADERS;PRIVATE_HEADERS;LINKS;PRIVATE_LINKS" ${ARGN})
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    set(public INTERFACE)
  else()
    if(ARG_OBJECT)
      add_library(${name} OBJECT ${ARG_SOURCES})
    else()
      add_library(${name} STATIC ${ARG_SOURCES})
    endif()
    set(public PUBLIC)
    target_link_libraries(${name} PRIVATE $<BUILD_INTERFACE:korvanta_build_options>
                          ${ARG_PRIVATE_LINKS})
  endif()
  target_include_directories(${name} ${public} $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                             $<INSTALL_INTERFACE:${KORVANTA_INCLUDE_DIR}>)
  if(ARG_HEADERS)
    target_sources(${name} ${public}
      FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES ${ARG_HEADERS})
  endif()
  if(ARG_PRIVATE_HEADERS)
    target_sources(${name} PRIVATE
      FILE_SET private_headers TYPE HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}
      FILES ${ARG_PRIVATE_HEADERS})
  endif()
  if(ARG_LINKS)
    target_link_libraries(${name} ${public} ${ARG_LINKS})
  endif()
endfunction()

# korvanta_executable(NAME SOURCES file... LINKS target...)
# A program of the project.
function(korvanta_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE korvanta_build_options ${ARG_LINKS})
endfunction()

# korvanta_test(NAME SOURCES file... LIBS target... [DEFINITIONS name=value...]
#               [DEPENDS target...])
# One GoogleTest program registered as one CTest test. DEFINITIONS are compile definitions of its
# sources (the paths of programs or data it reads), DEPENDS the targets it runs, built first.
function(korvanta_test name)
  if(NOT KORVANTA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;DEFINITIONS;DEPENDS" ${ARGN})
  korvanta_executable(${name} SOURCES ${ARG_SOURCES}
    LINKS ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  if(ARG_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${name})
endfunction()

# korvanta_fuzz(NAME SOURCES file... LIBS target...)
# A libFuzzer target; built only with KORVANTA_FUZZ=ON (clang).
function(korvanta_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  korvanta_executable(${name} SOURCES ${ARG_SOURCES} LINKS ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  set_property(GLOBAL APPEND PROPERTY KORVANTA_FUZZ_TARGETS ${name})
endfunction()
