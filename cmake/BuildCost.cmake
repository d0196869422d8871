# What keeps the builds cheap: a faster linker for the big test programs.
# MURVELLO_LINKER empty links with the compiler's default, to compare. The
# sanitizer build keeps GNU ld: for its programs, linked at a fixed address,
# mold took a third of ld's wall time but about one and a half times its
# processor time, which is what a busy or small machine pays.
set(MURVELLO_LINKER "mold" CACHE STRING "Linker for -fuse-ld= (empty: the compiler's default)")

if(MURVELLO_LINKER)
  find_program(MURVELLO_LINKER_PROGRAM NAMES ${MURVELLO_LINKER} ld.${MURVELLO_LINKER})
  if(MURVELLO_LINKER_PROGRAM)
    add_link_options(-fuse-ld=${MURVELLO_LINKER})
    if(MURVELLO_LINKER STREQUAL "mold")
      # By default mold hands the finished program over from a forked process
      # that then tidies up unseen: not forking keeps all of a link's processor
      # time in the build's, where scripts/test's stage times count it.
      add_link_options(-Wl,--no-fork)
    endif()
  else()
    message(STATUS "Linker ${MURVELLO_LINKER} not found: linking with the default one")
  endif()
endif()

# The app library static: each program carries its own copy of the app's code, so
# the loader relocates nothing of it at start. Under the sanitizers the library's
# data (their descriptors of every global and source location) is over a hundred
# megabytes, and relocating it in each of the hundreds of test processes cost
# more than a second each. Its QML module's plugin is then static too.
option(MURVELLO_APP_STATIC "Build the app library static (its QML plugin too)" ON)
if(MURVELLO_APP_STATIC)
  set(MURVELLO_APP_LIBRARY_TYPE STATIC)
else()
  set(MURVELLO_APP_LIBRARY_TYPE SHARED)
endif()

# Links a program with the app library; QML: the program loads the app's QML
# module, so its plugin comes along (static: linked in and registered at start;
# shared: built beside it, where the engine looks for it).
#
#   murvello_link_app(target [QML])
function(murvello_link_app target)
  cmake_parse_arguments(arg "QML" "" "" ${ARGN})
  if(MURVELLO_APP_STATIC)
    # Whole: the text tables and other self-registering objects are referenced
    # by nothing, and would otherwise be left out of the program.
    # The plugin first: the library it needs then comes once, after it (twice
    # whole would define everything twice).
    if(arg_QML)
      target_link_libraries(${target} PRIVATE appplugin)
    endif()
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,app>")
    set_property(TARGET ${target} PROPERTY LINK_LIBRARY_OVERRIDE_app WHOLE_ARCHIVE)
  else()
    target_link_libraries(${target} PRIVATE app)
    if(arg_QML)
      add_dependencies(${target} appplugin)
    endif()
  endif()
endfunction()
