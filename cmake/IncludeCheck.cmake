# A layer's sources name what they include from their include root, never by a
# path relative to the including file: "../" steps past the folders of links
# that keep each layer to its own floor and those below, so the compiler would
# find a file of a floor above. A build step of each tree refuses such a line,
# naming the file and the line, before any of the tree's sources compiles.
#   murvello_include_check(<target> FOLDERS <folders>...)
# makes <target> (part of every build); hook the tree's lowest libraries on it
# with add_dependencies so a build of any one target runs it too.
set(MURVELLO_INCLUDE_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/IncludeCheckRun.cmake)
function(murvello_include_check target)
  cmake_parse_arguments(arg "" "" "FOLDERS" ${ARGN})
  set(files "")
  foreach(folder IN LISTS arg_FOLDERS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${folder}/*.cpp ${folder}/*.cc ${folder}/*.h ${folder}/*.hpp ${folder}/*.in)
    list(APPEND files ${found})
  endforeach()
  list(SORT files)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.files)
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${files}")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLIST_FILE=${list_file} -DSTAMP=${stamp} -P ${MURVELLO_INCLUDE_CHECK_SCRIPT}
    DEPENDS ${files} ${list_file} ${MURVELLO_INCLUDE_CHECK_SCRIPT}
    COMMENT "Checking ${target}: no include by a relative path"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${stamp})
endfunction()
