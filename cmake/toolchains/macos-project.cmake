# Read after project() in a macOS cross build (see macos.cmake): an include folder of the build
# machine that a found package names is left off the command line, since it holds Linux's libc.
foreach(lang IN ITEMS C CXX)
  list(APPEND CMAKE_${lang}_IMPLICIT_INCLUDE_DIRECTORIES /usr/include /usr/local/include)
  if(CMAKE_LIBRARY_ARCHITECTURE)
    list(APPEND CMAKE_${lang}_IMPLICIT_INCLUDE_DIRECTORIES
      /usr/include/${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
endforeach()

# Zig's driver passes on to its linker only what -Xlinker or -Wl marks, the option's value too.
set(CMAKE_LINK_LIBRARY_USING_WHOLE_ARCHIVE "LINKER:-force_load,<LIB_ITEM>")
