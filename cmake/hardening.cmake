# The hardening Debian builds its packages with (dpkg-buildflags' defaults), for every build of
# the project's targets (korvanta_build_options): position-independent programs, the strong stack
# protector, checked string and memory functions (_FORTIFY_SOURCE, which needs an optimising
# build and stands aside for the sanitizers, which check the same calls themselves) and read-only
# relocations. Each flag only where the compiler or linker takes it, so that other toolchains
# build too.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

check_cxx_compiler_flag(-fstack-protector-strong KORVANTA_COMPILER_PROTECTS_STACK)
if(KORVANTA_COMPILER_PROTECTS_STACK)
  target_compile_options(korvanta_build_options INTERFACE -fstack-protector-strong)
endif()

target_compile_options(korvanta_build_options INTERFACE -Werror=format-security)

if(NOT KORVANTA_SANITIZE AND NOT KORVANTA_FUZZ)
  # Replaces a level the compiler or the environment's flags may have set already.
  target_compile_options(korvanta_build_options INTERFACE
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>" "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
endif()

check_linker_flag(CXX "-Wl,-z,relro" KORVANTA_LINKER_PROTECTS_RELOCATIONS)
if(KORVANTA_LINKER_PROTECTS_RELOCATIONS)
  target_link_options(korvanta_build_options INTERFACE -Wl,-z,relro)
endif()
