# What keeps the builds cheap: a faster linker for the big test programs.
# MURVELLO_LINKER empty links with the compiler's default, to compare.
set(MURVELLO_LINKER "mold" CACHE STRING "Linker for -fuse-ld= (empty: the compiler's default)")

if(MURVELLO_LINKER)
  find_program(MURVELLO_LINKER_PROGRAM NAMES ${MURVELLO_LINKER} ld.${MURVELLO_LINKER})
  if(MURVELLO_LINKER_PROGRAM)
    add_link_options(-fuse-ld=${MURVELLO_LINKER})
  else()
    message(STATUS "Linker ${MURVELLO_LINKER} not found: linking with the default one")
  endif()
endif()
