# Fails when the source tree breaks its layers (docs/ARCHITECTURE.md):
# - a folder includes a header of a folder it may not depend on (the table below is the layer
#   graph: everything depends only downward, and engine/ and store/ never see pst/ or rdo/);
# - code outside platform/ and the front ends (app/, wizard/, kit/, cli/) includes an operating-system
#   header (<filesystem>, <sys/stat.h>, <unistd.h>, <fcntl.h>, <dirent.h>, <sys/file.h>) or calls
#   the system's file functions directly: the file system is reached through platform/, so that
#   the in-memory and fault-injecting file systems can stand in for it.
# Run as: cmake -DSOURCE_DIR=<checkout> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)

# What each folder may include besides itself. pst/ is split into its own layers.
set(may_app wizard kit engine store rdo com sources pst/messaging pst/ltp pst/ndb pst/util platform res)
set(may_wizard kit engine store rdo com sources pst/messaging pst/ltp pst/ndb pst/util platform res)
set(may_kit platform res)
set(may_cli engine store rdo com sources pst/messaging pst/ltp pst/ndb pst/util platform)
set(may_engine store com platform)
set(may_store com platform)
set(may_rdo com sources pst/messaging pst/ltp pst/ndb pst/util platform)
set(may_com platform)
set(may_sources pst/messaging pst/ltp pst/ndb pst/util platform)
set(may_pst/messaging pst/ltp pst/ndb pst/util platform)
set(may_pst/ltp pst/ndb pst/util platform)
set(may_pst/ndb pst/util platform)
set(may_pst/util platform)
set(may_platform "")
set(may_res "")
set(layers app wizard kit cli engine store rdo com sources pst/messaging pst/ltp pst/ndb pst/util
    platform res)
# The front ends and the seam itself may reach the operating system.
set(os_allowed app wizard kit cli platform)
# Still reading folders and files of mail sources directly; to move behind platform/.
set(os_exceptions sources/mail_sources.cpp)

set(os_headers filesystem sys/stat.h unistd.h fcntl.h dirent.h sys/file.h)
set(os_calls_regex
    "std::filesystem|(^|[^A-Za-z0-9_>.:])::(stat|lstat|fstat|unlink|unlinkat|open|openat|access|rename|renameat2|mkdir|rmdir|opendir|readdir|link|symlink|chmod|truncate)[ \t]*\\(")

# The layer a path inside the checkout belongs to ("" for none of the product's).
function(layer_of path out)
  set(found "")
  foreach(layer IN LISTS layers)
    if(path MATCHES "^${layer}/")
      set(found "${layer}")
      break()
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(problems "")
foreach(layer IN LISTS layers)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
  if(NOT sources AND NOT layer STREQUAL "res")
    list(APPEND problems "${layer}/ holds no source files: the layer table is out of date")
  endif()
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH where "${SOURCE_DIR}" "${source}")
    file(STRINGS "${source}" lines)
    set(os_ok FALSE)
    if(layer IN_LIST os_allowed OR where IN_LIST os_exceptions)
      set(os_ok TRUE)
    endif()
    foreach(line IN LISTS lines)
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\"")
        set(header "${CMAKE_MATCH_1}")
        layer_of("${header}" target)
        if(target AND NOT target STREQUAL layer AND NOT target IN_LIST may_${layer})
          list(APPEND problems "${where} includes ${header}: ${layer}/ may not depend on ${target}/")
        endif()
      elseif(NOT os_ok AND line MATCHES "^[ \t]*#[ \t]*include[ \t]+<([^>]+)>")
        if(CMAKE_MATCH_1 IN_LIST os_headers)
          list(APPEND problems
               "${where} includes <${CMAKE_MATCH_1}>: only platform/ reaches the operating system")
        endif()
      elseif(NOT os_ok)
        string(REGEX REPLACE "//.*$" "" code "${line}")
        if(code MATCHES "${os_calls_regex}")
          string(REGEX MATCH "std::filesystem|::[a-z0-9]+" call "${CMAKE_MATCH_0}")
          list(APPEND problems "${where} calls ${call} itself: only platform/ reaches the operating system")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

foreach(exception IN LISTS os_exceptions)
  if(NOT EXISTS "${SOURCE_DIR}/${exception}")
    list(APPEND problems "${exception} is excepted from the operating-system rule but is gone")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "every folder includes only the layers below it, and only platform/ and the front ends reach the operating system")
