# Unit test executables register through mirrant_add_unit_tests. On Linux
# every GoogleTest case becomes its own CTest test. Cross builds for Windows
# register one test per executable, run through the emulator (Wine), since
# starting a Windows process per case would cost more than the cases.
include(GoogleTest)

function(mirrant_add_unit_tests target)
  if(CMAKE_CROSSCOMPILING)
    # No mingw runtime DLLs to find at run time.
    target_link_options(${target} PRIVATE -static)
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target} PROPERTIES TIMEOUT 120 LABELS windows)
  else()
    gtest_discover_tests(${target})
  endif()
endfunction()
