# korvanta_pkg_config_library(TARGET [STATIC] [REQUIRED] MODULES module...)
#
# An imported target for libraries found through their pkg-config files, so that any installation
# is found the same way (a distribution's, Homebrew's, or a prefix named in PKG_CONFIG_PATH or
# CMAKE_PREFIX_PATH). Without REQUIRED a module that is missing leaves TARGET undefined.
#
# STATIC links the modules' static archives where the installation has them (their shared
# libraries where it does not), with what pkg-config adds for static linking (Libs.private). The
# archives are listed twice: some .pc files name a library before another one that calls into it,
# which a one-pass linker would leave unresolved.
#
# The build uses it, and the installed CMake packages use it to find what their libraries link.
include_guard(GLOBAL)

function(korvanta_pkg_config_library target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "STATIC;REQUIRED" "" "MODULES")
  if(TARGET ${target})
    return()
  endif()
  find_package(PkgConfig QUIET)
  if(NOT PKG_CONFIG_FOUND)
    if(ARG_REQUIRED)
      message(FATAL_ERROR "pkg-config is needed to find ${ARG_MODULES}")
    endif()
    return()
  endif()
  # Each kind of lookup keeps its findings under a name of its own, so that switching between
  # them in one build folder looks again instead of reusing the other kind's libraries.
  string(MAKE_C_IDENTIFIER "KORVANTA_${target}" prefix)
  if(ARG_STATIC)
    string(APPEND prefix "_STATIC")
    set(CMAKE_FIND_LIBRARY_SUFFIXES ${CMAKE_STATIC_LIBRARY_SUFFIX} ${CMAKE_FIND_LIBRARY_SUFFIXES})
  endif()
  set(required)
  if(ARG_REQUIRED)
    set(required REQUIRED)
  endif()
  pkg_check_modules(${prefix} ${required} QUIET ${ARG_MODULES})
  if(NOT ${prefix}_FOUND)
    return()
  endif()

  add_library(${target} INTERFACE IMPORTED)
  target_include_directories(${target} INTERFACE ${${prefix}_INCLUDE_DIRS})
  target_compile_options(${target} INTERFACE ${${prefix}_CFLAGS_OTHER})
  # The libraries by path, each found where pkg-config says (archives first when STATIC).
  set(libraries ${${prefix}_LINK_LIBRARIES})
  if(ARG_STATIC)
    set(static_only ${${prefix}_STATIC_LDFLAGS})
    list(REMOVE_ITEM static_only ${${prefix}_LDFLAGS})
    target_link_libraries(${target} INTERFACE ${libraries} ${libraries} ${static_only})
  else()
    target_link_libraries(${target} INTERFACE ${libraries} ${${prefix}_LDFLAGS_OTHER})
  endif()
endfunction()
