# GoogleTest for the Windows cross build, compiled from the sources Debian's
# googletest package ships, and Wine as the way to run what it builds.
set(MIRRANT_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${MIRRANT_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${MIRRANT_GOOGLETEST_SOURCE} (Debian package googletest)")
endif()

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# GoogleTest's own code is not held to our warning flags.
add_subdirectory(${MIRRANT_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(gtest_target gtest gtest_main)
  target_compile_options(${gtest_target} PRIVATE -w -Wno-error)
endforeach()
# GoogleTest names its targets GTest::gtest and GTest::gtest_main itself.

# wine64 runs 64-bit executables directly; Debian keeps it out of PATH.
find_program(MIRRANT_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(MIRRANT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MIRRANT_WINE})
else()
  message(STATUS "Wine not found: the Windows tests build but cannot run here")
endif()
