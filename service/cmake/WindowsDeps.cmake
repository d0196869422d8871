# Dependencies of the Windows cross build. Header-only libraries come from
# Debian's Linux include folder, but only their own folders are exposed: the
# rest of /usr/include is glibc's and must never reach the mingw compiler.
set(_windows_deps_include ${CMAKE_BINARY_DIR}/windows-deps/include)
file(MAKE_DIRECTORY ${_windows_deps_include})
foreach(entry nlohmann spdlog fmt date)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/install-deps")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${_windows_deps_include}/${entry} SYMBOLIC)
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_windows_deps_include})

# spdlog and fmt compiled into each user (header-only).
add_library(spdlog::spdlog INTERFACE IMPORTED GLOBAL)
target_include_directories(spdlog::spdlog SYSTEM INTERFACE ${_windows_deps_include})
target_compile_definitions(spdlog::spdlog INTERFACE SPDLOG_HEADER_ONLY FMT_HEADER_ONLY)

# Argon2's reference C sources, installed by scripts/install-deps.
set(MURVELLO_ARGON2_DIR /opt/murvello/argon2 CACHE PATH "Argon2 reference sources")
if(NOT EXISTS ${MURVELLO_ARGON2_DIR}/src/argon2.c)
  message(FATAL_ERROR "${MURVELLO_ARGON2_DIR} holds no Argon2 sources: run scripts/install-deps")
endif()
add_library(murvello_argon2 STATIC
  ${MURVELLO_ARGON2_DIR}/src/argon2.c ${MURVELLO_ARGON2_DIR}/src/core.c
  ${MURVELLO_ARGON2_DIR}/src/encoding.c ${MURVELLO_ARGON2_DIR}/src/ref.c
  ${MURVELLO_ARGON2_DIR}/src/thread.c ${MURVELLO_ARGON2_DIR}/src/blake2/blake2b.c)
target_include_directories(murvello_argon2 SYSTEM PUBLIC ${MURVELLO_ARGON2_DIR}/include)

if(MURVELLO_BUILD_TESTS)
  # GoogleTest from Debian's sources, built for Windows.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()

# The IANA zones the service reads at run time, shipped beside the program.
set(MURVELLO_ZONEINFO_DIR /usr/share/zoneinfo CACHE PATH "Compiled IANA time zone files")
set(MURVELLO_ZONEINFO_STAMP ${CMAKE_BINARY_DIR}/bin/zoneinfo/.copied)
add_custom_command(OUTPUT ${MURVELLO_ZONEINFO_STAMP}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${MURVELLO_ZONEINFO_DIR} ${CMAKE_BINARY_DIR}/bin/zoneinfo
  COMMAND ${CMAKE_COMMAND} -E touch ${MURVELLO_ZONEINFO_STAMP}
  COMMENT "Copying the IANA zone files beside the program")
add_custom_target(murvello_zoneinfo DEPENDS ${MURVELLO_ZONEINFO_STAMP})
