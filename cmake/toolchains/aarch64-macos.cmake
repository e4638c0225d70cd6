# CMake toolchain file: macOS on arm64 (Apple silicon), cross-compiled (see macos.cmake).
set(KORVANTA_MACOS_TARGET aarch64-macos)
set(CMAKE_SYSTEM_PROCESSOR arm64)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)
