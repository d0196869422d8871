# A header that no source of its own layer includes would otherwise be compiled
# only by the layers above it, which see more: an include that points up would
# build. Each layer (or floor) therefore gets a library that is never linked,
# whose generated sources include every header of the layer by its name from
# the include root, with the layer's own include folders and settings: such an
# include names a file the compiler cannot find, and the build stops there.
# One source per layer: each unit's cost is mostly Qt's, QCoro's and the JSON
# library's headers, parsed once per unit, so a unit per folder cost several
# times as much for the same check. Compiled without optimisation, as nothing
# in it runs.
#
#   murvello_header_check(<target> BASE <folder the names start from> HEADERS <headers>...)
# makes <target>_headers, part of every build that checks headers.
#
# A header compiles alone or not whatever the optimisation and sanitizers, so
# the sanitizer and fuzz builds leave the check to the default build (whose
# IncludeWalls test reads it) rather than pay for it again from a cold cache.
# The Windows build keeps it: its platform headers are compiled nowhere else.
option(MURVELLO_HEADER_CHECKS "Compile every header alone in its own layer" ON)
function(murvello_header_check target)
  if(NOT MURVELLO_HEADER_CHECKS)
    return()
  endif()
  cmake_parse_arguments(arg "" "BASE" "HEADERS" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/header_check/${target})
  set(text "")
  foreach(header IN LISTS arg_HEADERS)
    cmake_path(RELATIVE_PATH header BASE_DIRECTORY ${arg_BASE} OUTPUT_VARIABLE name)
    string(APPEND text "#include \"${name}\"\n")
  endforeach()
  if(text STREQUAL "")
    return()
  endif()
  # Written only when the text changes, so the compiler cache keeps the unit.
  file(CONFIGURE OUTPUT ${dir}/headers.cpp CONTENT "${text}" @ONLY)
  # The units of one per folder, from a build folder configured before.
  file(GLOB stale ${dir}/*.cpp)
  list(REMOVE_ITEM stale ${dir}/headers.cpp)
  if(stale)
    file(REMOVE ${stale})
  endif()
  add_library(${target}_headers OBJECT ${dir}/headers.cpp)
  target_compile_options(${target}_headers PRIVATE -O0)
  target_link_libraries(${target}_headers PRIVATE ${target})
  target_include_directories(${target}_headers PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target}_headers PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  set_target_properties(${target}_headers PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  murvello_warnings(${target}_headers)
endfunction()
