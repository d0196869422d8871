# Run by murvello_include_check's build step (cmake -P): fails on any include
# of a path that starts with "./" or holds a ".." segment anywhere ("a/../b"
# climbs out of a layer's folder as surely as a leading "../"), naming each
# file and line.
#   -DLIST_FILE=<file holding the sources, ;-separated> -DSTAMP=<file to touch>
file(READ ${LIST_FILE} files)
set(pattern "#[ \t]*include[ \t]*[\"<](\\./|([^\">]*/)?\\.\\.(/|[\">]))")
set(found "")
foreach(file IN LISTS files)
  # Most files hold none: the whole text is read only for those that do.
  file(STRINGS ${file} hits REGEX "${pattern}")
  if(NOT hits)
    continue()
  endif()
  file(READ ${file} text)
  # Brackets and semicolons would bend CMake's list splitting: out of the way
  # first (the lines are only counted, and matched against the pattern).
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "${pattern}")
      string(STRIP "${line}" line)
      list(APPEND found "  ${file}:${number}: ${line}")
    endif()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n" report)
  message(FATAL_ERROR "An include by a relative path reaches past the include folders; "
    "name the file from its include root instead:\n${report}")
endif()
file(TOUCH ${STAMP})
