# What the two macOS toolchain files share: the cross compiler of scripts/install-deps (Zig's clang
# 16 and libc++ 16, with macOS's libc headers and link stubs), through the wrappers beside this
# file. The including file sets KORVANTA_MACOS_TARGET (x86_64-macos or aarch64-macos) and
# CMAKE_SYSTEM_PROCESSOR (Apple's name for it, as `uname -m` prints it there).
#
# Libraries are found in CMAKE_PREFIX_PATH (scripts/build-macos puts what it built for the target
# there). The build machine's own headers are never read: its /usr/include holds its libc, and the
# packages found there name it as their include folder. Header-only libraries taken from the build
# machine come from KORVANTA_MACOS_HEADERS, a folder of theirs alone (scripts/check-macos and
# scripts/build-macos make one).
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/${KORVANTA_MACOS_TARGET}-cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/${KORVANTA_MACOS_TARGET}-c++)
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/${KORVANTA_MACOS_TARGET}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/${KORVANTA_MACOS_TARGET}-ranlib CACHE FILEPATH "ranlib")
# The packages' strip step: the build machine's own strip reads no Mach-O.
set(CMAKE_STRIP ${CMAKE_CURRENT_LIST_DIR}/macos-strip CACHE FILEPATH "strip")
# The wrappers fix the oldest macOS; there is no SDK to look up.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")

# try_compile projects see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVANTA_MACOS_TARGET KORVANTA_MACOS_HEADERS)
if(KORVANTA_MACOS_HEADERS)
  set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${KORVANTA_MACOS_HEADERS})
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${KORVANTA_MACOS_HEADERS})
endif()
# After the compilers are known: the build machine's include folders are taken as already searched,
# so that no -I or -isystem names them.
set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/macos-project.cmake)
