# The project's targets, one call each. Every target of the project links korvanta_build_options
# (warnings, sanitizers, hardening; cmake/build_options.cmake) and includes by paths from the
# repository root ("pkg/cli/flags/parser.h"); a library hands that root on to what links it, and
# to an installed user the include folder its headers are installed in.
include(GNUInstallDirs)
include(GoogleTest)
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
#               [DEPENDS target...] [LABELS label...] [TIMEOUT seconds] [SERIAL case...])
# A GoogleTest program whose every case is a CTest test of its own, named NAME.Suite.Case and
# listed when CTest runs (so that a sanitizer build does not run each program while building).
# DEFINITIONS are compile definitions of its sources (the paths of programs or data it reads),
# DEPENDS the targets it runs, built first. Each case has the LABELS (default unit) and may run
# TIMEOUT seconds (default 60); the SERIAL cases (Suite.Case) run with no other test beside them.
function(korvanta_test name)
  if(NOT KORVANTA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;DEFINITIONS;DEPENDS;LABELS;SERIAL" ${ARGN})
  korvanta_executable(${name} SOURCES ${ARG_SOURCES}
    LINKS ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  if(ARG_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${name}." TEST_LIST ${name}_cases
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
  # The cases are known only when CTest has listed them: their properties are set by a script
  # that runs after the listing (the discovery's own PROPERTIES would split a list of labels).
  set(cases "\${${name}_cases}")
  string(CONCAT script
    "if(${name}_cases)\n"
    "  set_tests_properties(${cases} PROPERTIES LABELS \"${ARG_LABELS}\" TIMEOUT ${ARG_TIMEOUT})\n")
  foreach(case IN LISTS ARG_SERIAL)
    string(APPEND script "  set_tests_properties(${name}.${case} PROPERTIES RUN_SERIAL TRUE)\n")
  endforeach()
  string(APPEND script "endif()\n")
  set(script_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${script_file} "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script_file})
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
