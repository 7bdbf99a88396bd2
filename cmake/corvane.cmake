# corvane_library(name SOURCES ... [DEPS ...]): the static library corvane_<name>, alias corvane::<name>.
function(corvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(corvane_${name} STATIC ${ARG_SOURCES})
  add_library(corvane::${name} ALIAS corvane_${name})
  target_include_directories(corvane_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(corvane_${name} PUBLIC ${ARG_DEPS})
endfunction()

# corvane_test(name SOURCES ... [DEPS ...]): a GoogleTest binary discovered by CTest.
# Fixtures live in the folder's testdata/, found through CORVANE_TESTDATA.
function(corvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_test ${ARG_SOURCES})
  target_link_libraries(${name}_test PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name}_test PRIVATE
    CORVANE_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata"
    CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# corvane_fuzz(name SOURCES ... [DEPS ...] [DEFINES ...]): the libFuzzer binary <name>_fuzz,
# made only with CORVANE_FUZZ (it needs clang; scripts/fuzz.sh builds and runs every one).
function(corvane_fuzz name)
  if(NOT CORVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;DEFINES" ${ARGN})
  add_executable(${name}_fuzz ${ARG_SOURCES})
  target_compile_definitions(${name}_fuzz PRIVATE ${ARG_DEFINES})
  target_compile_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name}_fuzz PRIVATE ${ARG_DEPS})
endfunction()

# corvane_benchmark(name SOURCES ... [DEPS ...]): a Google Benchmark binary (not run by CTest).
function(corvane_benchmark name)
  if(NOT CORVANE_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_bench ${ARG_SOURCES})
  target_link_libraries(${name}_bench PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
