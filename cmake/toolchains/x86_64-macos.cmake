# CMake toolchain file: macOS on x86-64, cross-compiled (see macos.cmake).
set(KORVANTA_MACOS_TARGET x86_64-macos)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)
