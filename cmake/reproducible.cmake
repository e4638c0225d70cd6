# Two builds of one commit give the same bytes, in whatever folder they run.
#
# Every date the build writes (the manual pages, the packages' changelogs and copyright lines, the
# packages' archive members) is SOURCE_DATE_EPOCH: from the environment, else the time of the last
# commit, else (a source tree without its history) the time of this project's top CMakeLists.txt.
# KORVANTA_SOURCE_DATE_EPOCH holds it for the build's commands and for cpack.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(KORVANTA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT KORVANTA_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds since 1970, "
                        "not '${KORVANTA_SOURCE_DATE_EPOCH}'")
  endif()
else()
  set(KORVANTA_SOURCE_DATE_EPOCH)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE KORVANTA_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE git_status ERROR_QUIET)
    if(NOT git_status EQUAL 0 OR NOT KORVANTA_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
      set(KORVANTA_SOURCE_DATE_EPOCH)
    endif()
    # A new commit is a new date: it configures the build again.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path logs/HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE git_status ERROR_QUIET)
    if(git_status EQUAL 0 AND EXISTS "${head_log}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${head_log}")
    endif()
  endif()
  if(NOT KORVANTA_SOURCE_DATE_EPOCH)
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt KORVANTA_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()
# string(TIMESTAMP) reads it from the environment.
set(ENV{SOURCE_DATE_EPOCH} ${KORVANTA_SOURCE_DATE_EPOCH})

# Paths of the source and build folders stay out of what is compiled (debug information, file
# names in messages). Debug builds keep them, for the debugger.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-ffile-prefix-map=a=b KORVANTA_COMPILER_MAPS_FILE_PREFIXES)
if(KORVANTA_COMPILER_MAPS_FILE_PREFIXES)
  # The last matching map wins, and the build folder may lie inside the source folder.
  add_compile_options(
    "$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
    "$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
endif()
