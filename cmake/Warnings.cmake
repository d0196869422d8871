# Our own code builds warning-free; third-party headers come in as system includes.
function(murvello_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()

# Collects the sources of a folder tree. New files are picked up at the next build
# (CONFIGURE_DEPENDS), so adding a module does not mean editing a shared list.
function(murvello_glob out)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${ARGN})
  list(SORT found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()
