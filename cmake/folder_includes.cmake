# Per-target include directories: `#include "live/x.h"` resolves only for a target that links the
# target owning live/. Each folder gets a directory of its own in the build tree that holds one
# link named after the folder (build/include-of/live/live -> src/live); the owning target adds
# that directory to its usage requirements, so only the targets that link it see the folder.
#
#   trelvik_folder(<target> [DIR <dir>] [PRIVATE])
#
# <dir> defaults to the current source folder; the include name is the folder's own name. The
# directory is PUBLIC (INTERFACE for an interface library): whoever links <target> may include the
# folder. PRIVATE keeps it to <target> itself (a shared library whose internals stay inside).
#
# The rule for every target:
# - A library made from a folder's sources calls trelvik_folder(<target>) in that folder's
#   CMakeLists.txt, right after add_library (each target built from the folder does).
# - It links PUBLIC the targets whose headers its own headers include, PRIVATE those that only its
#   sources include. Executables (tools, tests, benchmarks, fuzz targets) link PRIVATE every target
#   whose folder one of their files includes, without counting on what comes along transitively.
# - The public headers are the interface targets trelvik_headers (trelvik/netsdk.h) and
#   mirelo_headers (mirelo/mirelo.h); a host program links trelvik (libtrelvik.so) and sees
#   netsdk.h alone.
# - Includes name the folder ("live/x.h"); a bare name ("x.h") is for a file of the same folder.

# The symbolic link <link> -> <target>, made or mended only when it points elsewhere.
function(trelvik_update_link link target)
  set(current "")
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} current)
  endif()
  if(NOT current STREQUAL target)
    file(REMOVE ${link})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${target} ${link} SYMBOLIC)
  endif()
endfunction()

function(trelvik_folder target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PRIVATE" "DIR" "")
  if(NOT arg_DIR)
    set(arg_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  get_filename_component(dir "${arg_DIR}" ABSOLUTE)
  get_filename_component(name "${dir}" NAME)
  # One include name, one folder: a second folder of the same name would make includes ambiguous.
  get_property(known GLOBAL PROPERTY TRELVIK_FOLDER_${name})
  if(known AND NOT known STREQUAL dir)
    message(FATAL_ERROR "include folder '${name}' is both ${known} and ${dir}")
  endif()
  set_property(GLOBAL PROPERTY TRELVIK_FOLDER_${name} ${dir})

  set(root ${CMAKE_BINARY_DIR}/include-of/${name})
  trelvik_update_link(${root}/${name} ${dir})

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  elseif(arg_PRIVATE)
    set(scope PRIVATE)
  else()
    set(scope PUBLIC)
  endif()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
endfunction()

#   trelvik_folder_header(<target> <header>)
#
# An interface <target> that shows one header of the current folder, as "<folder>/<header>", and
# nothing else of the folder: for a peer that shares that one definition but must not see the
# rest (the device simulator and the RTSP status table). The folder's own target links it, so
# the header keeps one home.
function(trelvik_folder_header target header)
  get_filename_component(name "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  string(MAKE_C_IDENTIFIER "${header}" id)
  set(root ${CMAKE_BINARY_DIR}/include-of/${name}.${id})
  trelvik_update_link(${root}/${name}/${header} ${CMAKE_CURRENT_SOURCE_DIR}/${header})
  target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${root}>)
endfunction()
