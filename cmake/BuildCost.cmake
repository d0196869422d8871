# What keeps the builds cheap: a faster linker for the big test programs.
# MURVELLO_LINKER empty links with the compiler's default, to compare. mold
# runs on one thread: its threads shorten a link's wall time but raise its
# processor time by half, which is what a busy or small machine pays, and ninja
# links several programs at once anyway. On one thread it links the sanitizer
# build's app_tests in a quarter of GNU ld's processor time (12 s against 51 s).
set(MURVELLO_LINKER "mold" CACHE STRING "Linker for -fuse-ld= (empty: the compiler's default)")

if(MURVELLO_LINKER)
  find_program(MURVELLO_LINKER_PROGRAM NAMES ${MURVELLO_LINKER} ld.${MURVELLO_LINKER})
  if(MURVELLO_LINKER_PROGRAM)
    add_link_options(-fuse-ld=${MURVELLO_LINKER})
    if(MURVELLO_LINKER STREQUAL "mold")
      # By default mold hands the finished program over from a forked process
      # that then tidies up unseen: not forking keeps all of a link's processor
      # time in the build's, where scripts/test's stage times count it.
      add_link_options(-Wl,--no-fork -Wl,--threads=1)
    endif()
  else()
    message(STATUS "Linker ${MURVELLO_LINKER} not found: linking with the default one")
  endif()
endif()

# The app's libraries static: each program carries its own copy of the app's code, so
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

# The app's layers, from the top (see app/CMakeLists.txt): a program takes them all.
set(MURVELLO_APP_LAYERS app_entry app_features app_adapter app_kit app_core app_platform app_util)

# Links a program with the app's layers; QML: the program loads the app's QML
# module, so its plugin comes along (static: linked in and registered at start;
# shared: built beside it, where the engine looks for it).
#
#   murvello_link_app(target [QML])
function(murvello_link_app target)
  cmake_parse_arguments(arg "QML" "" "" ${ARGN})
  if(MURVELLO_APP_STATIC)
    # Whole: the text tables and other self-registering objects are referenced
    # by nothing, and would otherwise be left out of the program.
    # The plugin first: the libraries it needs then come once, after it (twice
    # whole would define everything twice).
    if(arg_QML)
      target_link_libraries(${target} PRIVATE app_featuresplugin)
    endif()
    foreach(layer IN LISTS MURVELLO_APP_LAYERS)
      target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${layer}>")
      set_property(TARGET ${target} PROPERTY LINK_LIBRARY_OVERRIDE_${layer} WHOLE_ARCHIVE)
    endforeach()
  else()
    target_link_libraries(${target} PRIVATE app_entry)
    if(arg_QML)
      add_dependencies(${target} app_featuresplugin)
    endif()
  endif()
endfunction()

# Unity builds of our own sources: each source otherwise parses Qt's, QCoro's and
# the JSON library's headers for itself, which is most of a cold build. The
# groups are fixed by folder, not by position in the target's list, so adding a
# source changes only its own group and the compiler cache still holds the rest.
# A folder of N sources is split, by a hash of each file's name, into the largest
# power of two of groups that keeps at least SIZE sources in each on average (so
# groups hold SIZE to 2*SIZE sources, and splits change only when N doubles).
# A source that cannot share a unit with its neighbours gets
# SKIP_UNITY_BUILD_INCLUSION, with its reason beside it; a source with
# definitions, options or include folders of its own is kept out too. Both are
# read when the folder's list file ends, so they may be set after the call.
#
# We write the units ourselves rather than with CMake's UNITY_BUILD, whose units
# include each source by its absolute path: the compiler cache then misses every
# unit in a checkout at another path. Ours include them by their path relative to
# the unit, the same in every checkout whose build folder sits at the same place
# in it. The sources stay in the target, HEADER_FILE_ONLY, so that moc still
# scans them and IDEs still list them.
#
# FLAT: one split of all the sources, whatever their folders (for generated
# sources too small to be worth a unit per folder). A later call that names
# sources already grouped moves them into its own groups (PREFIX keeps those
# apart), for sources that can share a unit with each other but not with the
# rest of their folder.
#
#   murvello_unity_groups(target BASE dir [FLAT] [SIZE n] [PREFIX name] SOURCES files...)
function(murvello_unity_groups target)
  cmake_parse_arguments(arg "FLAT" "BASE;SIZE;PREFIX" "SOURCES" ${ARGN})
  if(NOT arg_SIZE)
    set(arg_SIZE 6)
  endif()
  set(folders "")
  foreach(src IN LISTS arg_SOURCES)
    if(NOT src MATCHES "\\.(cpp|cxx|cc)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    cmake_path(RELATIVE_PATH src BASE_DIRECTORY "${arg_BASE}" OUTPUT_VARIABLE rel)
    cmake_path(GET rel PARENT_PATH folder)
    if(arg_FLAT)
      set(folder "")
    endif()
    string(MAKE_C_IDENTIFIER "${arg_PREFIX}${folder}" key)
    if(key STREQUAL "")
      # Sources right in BASE: an empty key would drop them from every group.
      set(key "base")
    endif()
    list(APPEND folders ${key})
    list(APPEND sources_${key} ${src})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(grouped "")
  foreach(key IN LISTS folders)
    list(LENGTH sources_${key} count)
    set(groups 1)
    math(EXPR next "2 * ${arg_SIZE}")
    while(count GREATER_EQUAL next)
      math(EXPR groups "${groups} * 2")
      math(EXPR next "${groups} * 2 * ${arg_SIZE}")
    endwhile()
    foreach(src IN LISTS sources_${key})
      set(group 0)
      if(groups GREATER 1)
        cmake_path(GET src FILENAME name)
        string(MD5 hash "${name}")
        string(SUBSTRING "${hash}" 0 6 hash)
        math(EXPR group "0x${hash} % ${groups}")
      endif()
      set_property(SOURCE ${src} TARGET_DIRECTORY ${target} PROPERTY MURVELLO_UNITY_GROUP "${key}_${group}")
      list(APPEND grouped ${src})
    endforeach()
  endforeach()
  get_property(pending TARGET ${target} PROPERTY MURVELLO_UNITY_SOURCES SET)
  set_property(TARGET ${target} APPEND PROPERTY MURVELLO_UNITY_SOURCES ${grouped})
  if(NOT pending)
    # A deferred call's arguments are read when it runs: the target's name is
    # written into the call now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _murvello_write_unity_groups [[${target}]])")
  endif()
  # GCC flags a type that is defined in an included file and holds a file-local
  # type, as a header's would break the one-definition rule; in a unit every
  # source is an included file, so each coroutine frame over a file-local helper
  # would be flagged though each source is still compiled only once.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Writes the target's units under <build folder>/unity/<target>/, each only when
# its text changes (so its object is rebuilt only then), and removes the units
# of groups that are gone. A group left with one source compiles it alone.
function(_murvello_write_unity_groups target)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}")
  get_property(sources TARGET ${target} PROPERTY MURVELLO_UNITY_SOURCES)
  list(REMOVE_DUPLICATES sources)
  list(SORT sources)
  set(keys "")
  foreach(src IN LISTS sources)
    set(alone OFF)
    foreach(property IN ITEMS SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY)
      get_property(marked SOURCE ${src} TARGET_DIRECTORY ${target} PROPERTY ${property})
      if(marked)
        set(alone ON)
      endif()
    endforeach()
    foreach(property IN ITEMS COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_property(own SOURCE ${src} TARGET_DIRECTORY ${target} PROPERTY ${property} SET)
      if(own)
        set(alone ON)
      endif()
    endforeach()
    if(NOT alone)
      get_property(key SOURCE ${src} TARGET_DIRECTORY ${target} PROPERTY MURVELLO_UNITY_GROUP)
      list(APPEND keys ${key})
      list(APPEND members_${key} ${src})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES keys)
  set(units "")
  foreach(key IN LISTS keys)
    list(LENGTH members_${key} count)
    if(count LESS 2)
      continue()
    endif()
    set(unit "${dir}/${key}.cpp")
    set(text "// Written by murvello_unity_groups (cmake/BuildCost.cmake).\n")
    foreach(src IN LISTS members_${key})
      cmake_path(RELATIVE_PATH src BASE_DIRECTORY "${dir}" OUTPUT_VARIABLE rel)
      string(APPEND text "#include \"${rel}\"\n")
    endforeach()
    set(old "")
    if(EXISTS "${unit}")
      file(READ "${unit}" old)
    endif()
    if(NOT old STREQUAL text)
      file(WRITE "${unit}" "${text}")
    endif()
    list(APPEND units "${unit}")
    set_property(SOURCE ${members_${key}} TARGET_DIRECTORY ${target} PROPERTY HEADER_FILE_ONLY ON)
  endforeach()
  file(GLOB stale "${dir}/*.cpp")
  if(units)
    list(REMOVE_ITEM stale ${units})
  endif()
  if(stale)
    file(REMOVE ${stale})
  endif()
  if(units)
    set_property(SOURCE ${units} PROPERTY SKIP_AUTOGEN ON)
    target_sources(${target} PRIVATE ${units})
  endif()
endfunction()

# Test programs' own code compiled without optimisation: it runs a few times per
# case, so optimising it buys little at run time (a sanitized run of six heavy
# suites took 4% more processor time), while the sanitized build compiles a unit
# of the app's tests in half the time. The code under test keeps its build's level.
option(MURVELLO_TEST_CODE_O0 "Compile test programs' own sources with -O0" ON)
function(murvello_test_code target)
  if(MURVELLO_TEST_CODE_O0)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# moc through a cache shared by every build folder (cmake/moc_cache.py): the
# compiler cache does not cover it, and a fresh build folder otherwise runs it
# over each of the app's Q_OBJECT headers, about five processor-minutes a build.
# The same wrapper keeps the standard library's folders off moc's include path,
# which cuts each run that does happen to about a fifth.
# Called once, at the end of the top folder's list file, when every target is made.
option(MURVELLO_MOC_CACHE "Run moc through cmake/moc_cache.py" ON)
function(murvello_targets_under dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    murvello_targets_under(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
function(murvello_cache_moc)
  if(NOT MURVELLO_MOC_CACHE OR NOT TARGET Qt6::moc OR CMAKE_HOST_WIN32)
    return()
  endif()
  # The system's interpreter first: a version manager's shim costs a shell each call.
  find_program(MURVELLO_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(MURVELLO_PYTHON3 python3)
  if(NOT MURVELLO_PYTHON3)
    return()
  endif()
  get_target_property(real_moc Qt6::moc IMPORTED_LOCATION)
  if(NOT real_moc)
    get_target_property(config Qt6::moc IMPORTED_CONFIGURATIONS)
    list(GET config 0 config)
    get_target_property(real_moc Qt6::moc IMPORTED_LOCATION_${config})
  endif()
  set(wrapper ${CMAKE_BINARY_DIR}/tools/moc)
  # The compiler's own include folders, for moc_cache.py to take off moc's path.
  list(JOIN CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES ":" skip_includes)
  file(CONFIGURE OUTPUT ${wrapper} CONTENT
    "#!/bin/sh\nMURVELLO_MOC_SKIP_INCLUDES=\"${skip_includes}\" exec \"${MURVELLO_PYTHON3}\" -S \"${CMAKE_SOURCE_DIR}/cmake/moc_cache.py\" \"${CMAKE_SOURCE_DIR}\" \"${real_moc}\" \"$@\"\n")
  file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  # For the check that moc's output is the same without those folders.
  if(TARGET Qt6::Core)
    get_target_property(qt_includes Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
    list(JOIN qt_includes ":" qt_includes)
    set(MURVELLO_MOC_CHECK_ENV "MURVELLO_REAL_MOC=${real_moc}" "MURVELLO_QT_INCLUDES=${qt_includes}"
      "MURVELLO_MOC_SKIP_INCLUDES=${skip_includes}" PARENT_SCOPE)
  endif()
  murvello_targets_under(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
      set_property(TARGET ${target} PROPERTY AUTOMOC_EXECUTABLE ${wrapper})
    endif()
  endforeach()
endfunction()

# qt_add_qml_module copies each QML file into the build folder while configuring,
# starting one `cmake -E copy_if_different` process per file: over two hundred
# processes, a tenth of a second each of processor time on a loaded machine: most
# of a configure's cost. From the call on, that exact copy is made in this
# process (the same copy: only a changed file is written); every other
# execute_process goes on to CMake's own. A macro, as the command sets its
# result variables in the caller's scope.
function(murvello_copy_qml_in_process)
  if(COMMAND _murvello_execute_process_installed)
    return()
  endif()
  macro(_murvello_execute_process_installed)
  endmacro()
  macro(execute_process)
    if(${ARGC} EQUAL 6 AND "${ARGV0}" STREQUAL "COMMAND" AND "${ARGV1}" STREQUAL "${CMAKE_COMMAND}"
       AND "${ARGV2}" STREQUAL "-E" AND "${ARGV3}" STREQUAL "copy_if_different")
      file(COPY_FILE "${ARGV4}" "${ARGV5}" ONLY_IF_DIFFERENT)
    else()
      _execute_process(${ARGV})
    endif()
  endmacro()
endfunction()

# The QML module's build steps (a copy, a folder and qmlcachegen for each QML
# file) through scripts/qml-step, which makes the copies without starting cmake
# and keeps qmlcachegen's output in a cache of its own.
option(MURVELLO_QML_STEP "Run the app's QML build steps through scripts/qml-step" ON)
function(murvello_launch_qml_steps folder)
  if(MURVELLO_QML_STEP AND NOT WIN32)
    set_property(DIRECTORY ${folder} PROPERTY RULE_LAUNCH_CUSTOM
      "\"${CMAKE_SOURCE_DIR}/scripts/qml-step\" \"${CMAKE_SOURCE_DIR}\" \"${CMAKE_BINARY_DIR}\"")
  endif()
endfunction()
