# MIRRANT_FUZZ=ON (with clang) builds libFuzzer harnesses: every library is
# compiled with coverage instrumentation, and each harness registered with
# mirrant_add_fuzzer() is linked with libFuzzer's main into <build>/fuzz/.
# scripts/fuzz.sh configures such a build (with ASan and UBSan) and runs
# every harness there.
option(MIRRANT_FUZZ "Build the libFuzzer harnesses (clang only)" OFF)

if(MIRRANT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "MIRRANT_FUZZ needs clang (configure with CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_custom_target(mirrant_fuzzers)
endif()

# mirrant_add_fuzzer(<name> SOURCES <files...> LIBRARIES <targets...>
#                    [SEEDS <dir>] [DICTIONARY <file>])
# The seed folder and dictionary are linked beside the harness as
# <name>.seeds and <name>.dict, where scripts/fuzz.sh looks for them.
function(mirrant_add_fuzzer name)
  if(NOT MIRRANT_FUZZ)
    return()
  endif()
  cmake_parse_arguments(FUZZ "" "SEEDS;DICTIONARY" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${FUZZ_SOURCES})
  target_link_libraries(${name} PRIVATE ${FUZZ_LIBRARIES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(mirrant_fuzzers ${name})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(FUZZ_SEEDS)
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${FUZZ_SEEDS} ${CMAKE_BINARY_DIR}/fuzz/${name}.seeds SYMBOLIC)
  endif()
  if(FUZZ_DICTIONARY)
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${FUZZ_DICTIONARY} ${CMAKE_BINARY_DIR}/fuzz/${name}.dict SYMBOLIC)
  endif()
endfunction()
